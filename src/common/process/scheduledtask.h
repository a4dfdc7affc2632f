// The one scheduled run of the front end: at an hour and minute, on chosen weekdays (weekly) or on
// chosen days of chosen months (monthly). Weekdays are 0 (Sunday) to 6, months 1 to 12, days 1 to 31;
// each set is a 32-bit mask in which bit n stands for value n.
#pragma once

#include <cstdint>
#include <string>

class ScheduleInterface {
 public:
  virtual ~ScheduleInterface() = default;
  virtual void clear() = 0;
  virtual void addWeekday(unsigned int n) = 0;
  virtual void addMonth(unsigned int n) = 0;
  virtual void addDay(unsigned int n) = 0;
  virtual void removeWeekday(unsigned int n) = 0;
  virtual void removeMonth(unsigned int n) = 0;
  virtual void removeDay(unsigned int n) = 0;
  virtual bool isValid() const = 0;
  virtual bool hasWeekday(unsigned int n) const = 0;
  virtual bool hasMonth(unsigned int n) const = 0;
  virtual bool hasDay(unsigned int n) const = 0;
  virtual bool allWeekdays() const = 0;
  virtual bool allMonths() const = 0;
  virtual bool allDays() const = 0;
  virtual bool noWeekdays() const = 0;
  virtual bool noMonths() const = 0;
  virtual bool noDays() const = 0;
};

inline constexpr std::uint32_t allWeekdaysMask = 0x7F;       // bits 0 to 6
inline constexpr std::uint32_t allMonthsMask = 0x1FFE;       // bits 1 to 12
inline constexpr std::uint32_t allDaysMask = 0xFFFFFFFEu;    // bits 1 to 31

// A weekday set; month and day questions are answered as "any".
class WeeklySchedule : public ScheduleInterface {
 public:
  void clear() override { weekdays = 0; }
  void addWeekday(unsigned int n) override;
  void addMonth(unsigned int) override {}
  void addDay(unsigned int) override {}
  void removeWeekday(unsigned int n) override;
  void removeMonth(unsigned int) override {}
  void removeDay(unsigned int) override {}
  bool isValid() const override { return weekdays != 0; }
  bool hasWeekday(unsigned int n) const override;
  bool hasMonth(unsigned int) const override { return true; }
  bool hasDay(unsigned int) const override { return true; }
  bool allWeekdays() const override { return weekdays == allWeekdaysMask; }
  bool allMonths() const override { return true; }
  bool allDays() const override { return true; }
  bool noWeekdays() const override { return weekdays == 0; }
  bool noMonths() const override { return false; }
  bool noDays() const override { return false; }

  std::uint32_t weekdays = 0;
};

// A month set and a day-of-the-month set; weekday questions are answered as "any".
class MonthlySchedule : public ScheduleInterface {
 public:
  void clear() override { months = days = 0; }
  void addWeekday(unsigned int) override {}
  void addMonth(unsigned int n) override;
  void addDay(unsigned int n) override;
  void removeWeekday(unsigned int) override {}
  void removeMonth(unsigned int n) override;
  void removeDay(unsigned int n) override;
  bool isValid() const override { return months != 0 && days != 0; }
  bool hasWeekday(unsigned int) const override { return true; }
  bool hasMonth(unsigned int n) const override;
  bool hasDay(unsigned int n) const override;
  bool allWeekdays() const override { return true; }
  bool allMonths() const override { return months == allMonthsMask; }
  bool allDays() const override { return days == allDaysMask; }
  bool noWeekdays() const override { return false; }
  bool noMonths() const override { return months == 0; }
  bool noDays() const override { return days == 0; }

  std::uint32_t months = 0;
  std::uint32_t days = 0;
};

// The task: a time, a command line and one of the two schedules in use (or none). Every schedule
// operation goes to the schedule in use; with none, adds and removes do nothing, the has-, all- and
// validity questions say no and the no-questions say yes.
class ScheduledTaskImp : public ScheduleInterface {
 public:
  explicit ScheduledTaskImp(std::string commandLine) : commandLine(std::move(commandLine)) {}
  ScheduledTaskImp(const ScheduledTaskImp&) = delete;
  ScheduledTaskImp& operator=(const ScheduledTaskImp&) = delete;

  // Empties both schedules and resets the time and the schedule in use; the command line stays.
  void clear() override;
  void addWeekday(unsigned int n) override;
  void addMonth(unsigned int n) override;
  void addDay(unsigned int n) override;
  void removeWeekday(unsigned int n) override;
  void removeMonth(unsigned int n) override;
  void removeDay(unsigned int n) override;
  // A command line, a schedule in use, and that schedule valid.
  bool isValid() const override;
  bool hasWeekday(unsigned int n) const override;
  bool hasMonth(unsigned int n) const override;
  bool hasDay(unsigned int n) const override;
  bool allWeekdays() const override;
  bool allMonths() const override;
  bool allDays() const override;
  bool noWeekdays() const override;
  bool noMonths() const override;
  bool noDays() const override;

  virtual int getHour() const { return hour; }
  virtual int getMinute() const { return minute; }
  virtual bool isWeekly() const { return inUse == &weekly; }
  virtual bool isMonthly() const { return inUse == &monthly; }
  // Out-of-range values are ignored.
  virtual void setHour(int n);
  virtual void setMinute(int n);
  // Select a schedule, keeping both sets as they are.
  virtual void useWeekly() { inUse = &weekly; }
  virtual void useMonthly() { inUse = &monthly; }
  virtual void save() = 0;

  // The masks. Reading a schedule not in use gives "all"; setting one not in use does nothing.
  std::uint32_t getWeekdays() const;
  std::uint32_t getMonths() const;
  std::uint32_t getDays() const;
  void setWeekdays(std::uint32_t mask);
  void setMonths(std::uint32_t mask);
  void setDays(std::uint32_t mask);

  const std::string& getCommandLine() const { return commandLine; }

 protected:
  int hour = 0;
  int minute = 0;
  std::string commandLine;
  WeeklySchedule weekly;
  MonthlySchedule monthly;
  ScheduleInterface* inUse = nullptr;
};

class WindowsScheduledTaskImp;

// What the agent uses: the task registered with the system's scheduler, read when constructed.
class ScheduledTask : public ScheduleInterface {
 public:
  // Reads the registered schedule; throws when the scheduler cannot be reached.
  explicit ScheduledTask(const std::string& commandLine);
  ~ScheduledTask() override;
  ScheduledTask(const ScheduledTask&) = delete;
  ScheduledTask& operator=(const ScheduledTask&) = delete;

  void clear() override;
  void addWeekday(unsigned int n) override;
  void addMonth(unsigned int n) override;
  void addDay(unsigned int n) override;
  void removeWeekday(unsigned int n) override;
  void removeMonth(unsigned int n) override;
  void removeDay(unsigned int n) override;
  bool isValid() const override;
  bool hasWeekday(unsigned int n) const override;
  bool hasMonth(unsigned int n) const override;
  bool hasDay(unsigned int n) const override;
  bool allWeekdays() const override;
  bool allMonths() const override;
  bool allDays() const override;
  bool noWeekdays() const override;
  bool noMonths() const override;
  bool noDays() const override;

  virtual int getHour() const;
  virtual int getMinute() const;
  virtual bool isWeekly() const;
  virtual bool isMonthly() const;
  virtual void setHour(int n);
  virtual void setMinute(int n);
  virtual void useWeekly();
  virtual void useMonthly();
  // Registers the task, replacing any earlier one; does nothing when the task is not valid.
  virtual void save();

  // "*" for all, otherwise the number list of the mask.
  std::string weekdaysText() const;
  std::string monthsText() const;
  std::string daysText() const;
  // Each has an effect only while the matching schedule is in use.
  void setWeekdaysText(const std::string& text);
  void setMonthsText(const std::string& text);
  void setDaysText(const std::string& text);

 private:
  WindowsScheduledTaskImp* imp;
};

// "1-5", "*/2", "1,15", "*": the values between min and max (max at most 31) as a mask.
std::uint32_t parseNumberList(const std::string& text, int min, int max);
// Runs of set bits as "a", "a,b" or "a-b", joined with ",".
std::string formatNumberList(std::uint32_t mask);
