// The self-describing value model of health data and maintenance-log records: type descriptions
// (MetaData) shared by the values (Data) made from them. Callers hold interface pointers and learn an
// object's kind by a checked down-cast.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---- type descriptions ----

class MetaData {
 public:
  virtual std::string GetName() = 0;
  virtual ~MetaData() = default;
};

class IntegerMetaData : public virtual MetaData {
 public:
  virtual int32_t GetMinimum() = 0;
  virtual int32_t GetMaximum() = 0;
};

class EnumMetaData : public virtual MetaData {
 public:
  // The index that means "no entry".
  static constexpr uint32_t NoOption = 0xFFFFFFFFu;
  virtual uint32_t GetOptionCount() = 0;
  virtual std::string GetOptionText(uint32_t index) = 0;
  virtual int32_t GetOptionValue(uint32_t index) = 0;
  virtual uint32_t FindOption(int32_t value) = 0;
};

class StringMetaData : public virtual MetaData {};

class TimeStampMetaData : public virtual MetaData {};

class Data;

class PropertyFactory {
 public:
  // A new value of the description's kind, owned by the caller.
  virtual Data* CreateData() = 0;
  virtual ~PropertyFactory() = default;
};

class IntegerMetaDataImpl : public IntegerMetaData, public PropertyFactory {
 public:
  IntegerMetaDataImpl(const std::string& name, int32_t minimum, int32_t maximum)
      : name(name), minimum(minimum), maximum(maximum) {}
  std::string GetName() override { return name; }
  int32_t GetMinimum() override { return minimum; }
  int32_t GetMaximum() override { return maximum; }
  Data* CreateData() override;

 private:
  std::string name;
  int32_t minimum;
  int32_t maximum;
};

struct EnumEntry {
  std::string text;
  int32_t value;
};

class EnumMetaDataImpl : public EnumMetaData, public PropertyFactory {
 public:
  // Takes over the entries before the first null pointer of the list.
  EnumMetaDataImpl(const std::string& name, EnumEntry* const* entryList);
  EnumMetaDataImpl(const EnumMetaDataImpl&) = delete;
  EnumMetaDataImpl& operator=(const EnumMetaDataImpl&) = delete;
  ~EnumMetaDataImpl() override;
  std::string GetName() override { return name; }
  uint32_t GetOptionCount() override { return count; }
  // An index outside the entries (the "no entry" one included) gives "ParseError" and 0.
  std::string GetOptionText(uint32_t index) override;
  int32_t GetOptionValue(uint32_t index) override;
  uint32_t FindOption(int32_t value) override;
  Data* CreateData() override;

 private:
  std::string name;
  EnumEntry** entries = nullptr;  // owned, with every entry
  uint32_t count = 0;
};

class StringMetaDataImpl : public PropertyFactory, public StringMetaData {
 public:
  std::string GetName() override { return "string"; }
  Data* CreateData() override;
};

class TimeStampMetaDataImpl : public PropertyFactory, public TimeStampMetaData {
 public:
  std::string GetName() override { return "timeStamp"; }
  Data* CreateData() override;
};

// ---- values ----

class Data {
 public:
  virtual MetaData* GetMetaData() = 0;
  virtual std::string GetText() = 0;
  virtual ~Data() = default;
};

class IntegerData : public virtual Data {
 public:
  virtual int32_t GetValue() = 0;
  virtual void SetValue(int32_t value) = 0;
};

class StringData : public virtual Data {
 public:
  virtual void SetValue(const std::string& value) = 0;
};

class TimeStampData : public virtual Data {
 public:
  virtual int32_t GetYear() = 0;
  virtual int32_t GetMonth() = 0;
  virtual int32_t GetDay() = 0;
  virtual int32_t GetHour() = 0;
  virtual int32_t GetMinute() = 0;
  virtual void SetYear(int32_t value) = 0;
  virtual void SetMonth(int32_t value) = 0;
  virtual void SetDay(int32_t value) = 0;
  virtual void SetHour(int32_t value) = 0;
  virtual void SetMinute(int32_t value) = 0;
};

class IntegerDataImpl : public virtual IntegerData {
 public:
  explicit IntegerDataImpl(MetaData* type) : type(type) {}
  MetaData* GetMetaData() override { return type; }
  std::string GetText() override;  // signed decimal; the type's range is not enforced
  int32_t GetValue() override { return value; }
  void SetValue(int32_t next) override { value = next; }

 private:
  MetaData* type;  // shared, not owned
  int32_t value = 0;
};

// An integer whose type is an enumeration: it reads as the first entry of its value.
class EnumDataImpl : public IntegerDataImpl {
 public:
  explicit EnumDataImpl(MetaData* type) : IntegerDataImpl(type) {}
  std::string GetText() override;
};

class StringDataImpl : public virtual StringData {
 public:
  explicit StringDataImpl(MetaData* type) : type(type) {}
  MetaData* GetMetaData() override { return type; }
  std::string GetText() override { return value; }
  void SetValue(const std::string& next) override { value = next; }

 private:
  MetaData* type;
  std::string value;
};

class TimeStampDataImpl : public virtual TimeStampData {
 public:
  explicit TimeStampDataImpl(MetaData* type) : type(type) {}
  MetaData* GetMetaData() override { return type; }
  std::string GetText() override;  // "month/dd/year h:mm" and a line feed
  int32_t GetYear() override { return year; }
  int32_t GetMonth() override { return month; }
  int32_t GetDay() override { return day; }
  int32_t GetHour() override { return hour; }
  int32_t GetMinute() override { return minute; }
  void SetYear(int32_t value) override { year = value; }
  void SetMonth(int32_t value) override { month = value; }
  void SetDay(int32_t value) override { day = value; }
  void SetHour(int32_t value) override { hour = value; }
  void SetMinute(int32_t value) override { minute = value; }

 private:
  MetaData* type;
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
};
