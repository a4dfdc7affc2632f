#include "common/process/scheduledtask.h"

#include <cctype>

#include "common/windows/windowsscheduledtask.h"

namespace {

constexpr std::uint32_t bit(unsigned int n) { return std::uint32_t{1} << n; }

// The leading digits of a text, as C's atoi reads them; large values are held at a bound that lies
// past every list's range.
long leadingNumber(const std::string& text) {
  long value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    value = value * 10 + (c - '0');
    if (value > 1000000) value = 1000000;
  }
  return value;
}

bool startsWithDigit(const std::string& text) {
  return !text.empty() && std::isdigit(static_cast<unsigned char>(text[0]));
}

}  // namespace

void WeeklySchedule::addWeekday(unsigned int n) {
  if (n <= 6) weekdays |= bit(n);
}
void WeeklySchedule::removeWeekday(unsigned int n) {
  if (n <= 6) weekdays &= ~bit(n);
}
bool WeeklySchedule::hasWeekday(unsigned int n) const { return n <= 6 && (weekdays & bit(n)) != 0; }

void MonthlySchedule::addMonth(unsigned int n) {
  if (n >= 1 && n <= 12) months |= bit(n);
}
void MonthlySchedule::addDay(unsigned int n) {
  if (n >= 1 && n <= 31) days |= bit(n);
}
void MonthlySchedule::removeMonth(unsigned int n) {
  if (n >= 1 && n <= 12) months &= ~bit(n);
}
void MonthlySchedule::removeDay(unsigned int n) {
  if (n >= 1 && n <= 31) days &= ~bit(n);
}
bool MonthlySchedule::hasMonth(unsigned int n) const { return n >= 1 && n <= 12 && (months & bit(n)) != 0; }
bool MonthlySchedule::hasDay(unsigned int n) const { return n >= 1 && n <= 31 && (days & bit(n)) != 0; }

void ScheduledTaskImp::clear() {
  weekly.clear();
  monthly.clear();
  hour = 0;
  minute = 0;
  inUse = nullptr;
}

void ScheduledTaskImp::addWeekday(unsigned int n) {
  if (inUse) inUse->addWeekday(n);
}
void ScheduledTaskImp::addMonth(unsigned int n) {
  if (inUse) inUse->addMonth(n);
}
void ScheduledTaskImp::addDay(unsigned int n) {
  if (inUse) inUse->addDay(n);
}
void ScheduledTaskImp::removeWeekday(unsigned int n) {
  if (inUse) inUse->removeWeekday(n);
}
void ScheduledTaskImp::removeMonth(unsigned int n) {
  if (inUse) inUse->removeMonth(n);
}
void ScheduledTaskImp::removeDay(unsigned int n) {
  if (inUse) inUse->removeDay(n);
}
bool ScheduledTaskImp::isValid() const { return !commandLine.empty() && inUse && inUse->isValid(); }
bool ScheduledTaskImp::hasWeekday(unsigned int n) const { return inUse && inUse->hasWeekday(n); }
bool ScheduledTaskImp::hasMonth(unsigned int n) const { return inUse && inUse->hasMonth(n); }
bool ScheduledTaskImp::hasDay(unsigned int n) const { return inUse && inUse->hasDay(n); }
bool ScheduledTaskImp::allWeekdays() const { return inUse && inUse->allWeekdays(); }
bool ScheduledTaskImp::allMonths() const { return inUse && inUse->allMonths(); }
bool ScheduledTaskImp::allDays() const { return inUse && inUse->allDays(); }
bool ScheduledTaskImp::noWeekdays() const { return !inUse || inUse->noWeekdays(); }
bool ScheduledTaskImp::noMonths() const { return !inUse || inUse->noMonths(); }
bool ScheduledTaskImp::noDays() const { return !inUse || inUse->noDays(); }

void ScheduledTaskImp::setHour(int n) {
  if (n >= 0 && n <= 23) hour = n;
}
void ScheduledTaskImp::setMinute(int n) {
  if (n >= 0 && n <= 59) minute = n;
}

std::uint32_t ScheduledTaskImp::getWeekdays() const { return isWeekly() ? weekly.weekdays : allWeekdaysMask; }
std::uint32_t ScheduledTaskImp::getMonths() const { return isMonthly() ? monthly.months : allMonthsMask; }
std::uint32_t ScheduledTaskImp::getDays() const { return isMonthly() ? monthly.days : allDaysMask; }
void ScheduledTaskImp::setWeekdays(std::uint32_t mask) {
  if (isWeekly()) weekly.weekdays = mask & allWeekdaysMask;
}
void ScheduledTaskImp::setMonths(std::uint32_t mask) {
  if (isMonthly()) monthly.months = mask & allMonthsMask;
}
void ScheduledTaskImp::setDays(std::uint32_t mask) {
  if (isMonthly()) monthly.days = mask & allDaysMask;
}

ScheduledTask::ScheduledTask(const std::string& commandLine) : imp(new WindowsScheduledTaskImp(commandLine)) {}
ScheduledTask::~ScheduledTask() { delete imp; }

void ScheduledTask::clear() { imp->clear(); }
void ScheduledTask::addWeekday(unsigned int n) { imp->addWeekday(n); }
void ScheduledTask::addMonth(unsigned int n) { imp->addMonth(n); }
void ScheduledTask::addDay(unsigned int n) { imp->addDay(n); }
void ScheduledTask::removeWeekday(unsigned int n) { imp->removeWeekday(n); }
void ScheduledTask::removeMonth(unsigned int n) { imp->removeMonth(n); }
void ScheduledTask::removeDay(unsigned int n) { imp->removeDay(n); }
bool ScheduledTask::isValid() const { return imp->isValid(); }
bool ScheduledTask::hasWeekday(unsigned int n) const { return imp->hasWeekday(n); }
bool ScheduledTask::hasMonth(unsigned int n) const { return imp->hasMonth(n); }
bool ScheduledTask::hasDay(unsigned int n) const { return imp->hasDay(n); }
bool ScheduledTask::allWeekdays() const { return imp->allWeekdays(); }
bool ScheduledTask::allMonths() const { return imp->allMonths(); }
bool ScheduledTask::allDays() const { return imp->allDays(); }
bool ScheduledTask::noWeekdays() const { return imp->noWeekdays(); }
bool ScheduledTask::noMonths() const { return imp->noMonths(); }
bool ScheduledTask::noDays() const { return imp->noDays(); }
int ScheduledTask::getHour() const { return imp->getHour(); }
int ScheduledTask::getMinute() const { return imp->getMinute(); }
bool ScheduledTask::isWeekly() const { return imp->isWeekly(); }
bool ScheduledTask::isMonthly() const { return imp->isMonthly(); }
void ScheduledTask::setHour(int n) { imp->setHour(n); }
void ScheduledTask::setMinute(int n) { imp->setMinute(n); }
void ScheduledTask::useWeekly() { imp->useWeekly(); }
void ScheduledTask::useMonthly() { imp->useMonthly(); }
void ScheduledTask::save() { imp->save(); }

std::string ScheduledTask::weekdaysText() const {
  return allWeekdays() ? "*" : formatNumberList(imp->getWeekdays());
}
std::string ScheduledTask::monthsText() const { return allMonths() ? "*" : formatNumberList(imp->getMonths()); }
std::string ScheduledTask::daysText() const { return allDays() ? "*" : formatNumberList(imp->getDays()); }
void ScheduledTask::setWeekdaysText(const std::string& text) { imp->setWeekdays(parseNumberList(text, 0, 6)); }
void ScheduledTask::setMonthsText(const std::string& text) { imp->setMonths(parseNumberList(text, 1, 12)); }
void ScheduledTask::setDaysText(const std::string& text) { imp->setDays(parseNumberList(text, 1, 31)); }

std::uint32_t parseNumberList(const std::string& text, int min, int max) {
  if (max > 31) max = 31;
  if (min >= max) return 0;
  std::uint32_t mask = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    std::size_t start = text.find_first_not_of(", \t", position);
    if (start == std::string::npos) break;
    std::size_t end = text.find_first_of(", \t", start);
    if (end == std::string::npos) end = text.size();
    std::string token = text.substr(start, end - start);
    position = end;

    long step = 1;
    std::string range = token;
    auto slash = token.rfind('/');
    if (slash != std::string::npos) {
      std::string stepText = token.substr(slash + 1);
      if (startsWithDigit(stepText) && leadingNumber(stepText) > 0) step = leadingNumber(stepText);
      range = token.substr(0, slash);
    }
    long from = 0;
    long to = 0;
    if (range == "*") {
      from = min;
      to = max;
    } else if (startsWithDigit(range)) {
      from = to = leadingNumber(range);
      auto dash = range.find('-');
      if (dash != std::string::npos && dash + 1 < range.size() &&
          std::isdigit(static_cast<unsigned char>(range[dash + 1])))
        to = leadingNumber(range.substr(dash + 1));
    }
    for (long value = from; value <= to && value <= max; value += step)
      if (value >= min) mask |= bit(static_cast<unsigned int>(value));
  }
  return mask;
}

std::string formatNumberList(std::uint32_t mask) {
  std::string text;
  unsigned int n = 0;
  while (n < 32) {
    if ((mask & bit(n)) == 0) {
      ++n;
      continue;
    }
    unsigned int first = n;
    while (n + 1 < 32 && (mask & bit(n + 1)) != 0) ++n;
    unsigned int last = n;
    if (!text.empty()) text += ',';
    text += std::to_string(first);
    if (last == first + 1)
      text += "," + std::to_string(last);
    else if (last > first + 1)
      text += "-" + std::to_string(last);
    ++n;
  }
  return text;
}
