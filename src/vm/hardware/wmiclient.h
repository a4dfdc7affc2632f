// The storage component's own WMI client: a connection to one namespace, enumerations, an owning
// wrapper of one object with typed readers, parsed object paths, association lists. Texts are wide; each
// text reader has a narrow twin taking a code page. Values are typed as WMI delivers them (16-bit
// unsigned and 32-bit integers as VT_I4, 64-bit integers as texts). Nothing throws.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows/wmi.h"

using HRESULT = std::int32_t;

inline constexpr HRESULT wbemEFailed = static_cast<HRESULT>(0x80041001u);
inline constexpr HRESULT wbemENotSupported = static_cast<HRESULT>(0x8004100Cu);
inline constexpr HRESULT eFail = static_cast<HRESULT>(0x80004005u);

// A VARIANT's type tags.
enum : std::uint16_t {
  vtEmpty = 0, vtNull = 1, vtI2 = 2, vtI4 = 3, vtR4 = 4, vtR8 = 5, vtBstr = 8, vtBool = 11, vtI1 = 16, vtUi1 = 17,
  vtUi2 = 18, vtUi4 = 19, vtI8 = 20, vtUi8 = 21, vtArray = 0x2000
};

struct Variant {
  std::uint16_t vt = vtEmpty;
  std::int64_t integer = 0;
  double real = 0;
  std::wstring text;
  // A null string of a VT_BSTR.
  bool nullText = false;
  std::vector<Variant> elements;
};

Variant MakeVariant(const std::wstring& value);
Variant MakeVariant(const wchar_t* value);
Variant MakeVariant(bool value);
Variant MakeVariant(char value);
Variant MakeVariant(unsigned char value);
Variant MakeVariant(short value);
Variant MakeVariant(unsigned short value);
Variant MakeVariant(int value);
Variant MakeVariant(unsigned int value);
Variant MakeVariant(long long value);
Variant MakeVariant(unsigned long long value);
// Every backslash doubled and every double quote escaped, for a quoted WQL or path literal.
std::wstring EscapeWqlText(const std::wstring& text);

class WmiObject {
 public:
  WmiObject() = default;
  explicit WmiObject(platform::WmiObject object) : object_(std::make_unique<platform::WmiObject>(std::move(object))) {}
  bool empty() const { return !object_; }

  std::wstring GetPropertyText(const std::wstring& name) const;
  std::string GetPropertyText(const std::wstring& name, unsigned int codePage) const;
  std::uint16_t GetPropertyUShort(const std::wstring& name) const;
  std::int32_t GetPropertyInt(const std::wstring& name) const;
  std::uint32_t GetPropertyUInt(const std::wstring& name) const;
  std::vector<std::uint16_t> GetPropertyUShortArray(const std::wstring& name) const;
  std::vector<std::int32_t> GetPropertyIntArray(const std::wstring& name) const;
  std::vector<std::wstring> GetPropertyTextArray(const std::wstring& name) const;
  std::vector<std::string> GetPropertyTextArray(const std::wstring& name, unsigned int codePage) const;
  std::wstring GetQualifierText(const std::wstring& name) const;
  std::string GetQualifierText(const std::wstring& name, unsigned int codePage) const;
  bool IsAbstract() const;
  bool HasKeyProperties() const;
  bool InheritsFrom(const std::wstring& className) const;
  // The service has no methods.
  std::unique_ptr<WmiObject> GetMethodInParameters(const std::wstring& method) const;
  std::unique_ptr<WmiObject> GetMethodOutParameters(const std::wstring& method) const;
  std::unique_ptr<WmiObject> SpawnInstance() const;
  std::unique_ptr<WmiObject> Clone() const;
  HRESULT SetPropertyNull(const std::wstring& name);
  std::wstring GetObjectText(bool excludeSystemProperties, bool includeQualifiers) const;
  std::string GetObjectText(bool excludeSystemProperties, bool includeQualifiers, unsigned int codePage) const;

  // The property's value as WMI delivers it.
  Variant Get(const std::wstring& name) const;

 private:
  std::unique_ptr<platform::WmiObject> object_;
};

struct WmiMethodResult {
  std::unique_ptr<WmiObject> outParameters;
};

class WmiConnection {
 public:
  WmiConnection() = default;
  ~WmiConnection() { Disconnect(); }
  WmiConnection(const WmiConnection&) = delete;
  WmiConnection& operator=(const WmiConnection&) = delete;

  HRESULT Connect(const std::wstring& namespacePath);
  void Disconnect();
  bool connected() const { return services_; }
  std::unique_ptr<WmiObject> GetObject(const std::wstring& path) const;
  HRESULT DeleteInstance(const std::wstring& path) const;
  HRESULT PutInstance(const WmiObject* object) const;
  std::unique_ptr<WmiMethodResult> ExecMethod(const std::wstring& path, const std::wstring& method,
                                              const WmiObject* inParameters) const;

  const std::wstring& serverName() const { return serverName_; }
  const std::string& nameSpace() const { return nameSpace_; }
  unsigned int codePage() const { return codePage_; }
  const std::string& codePageName() const { return codePageName_; }
  bool comInitialized() const { return comInitialized_; }
  bool hasLocator() const { return locator_; }

 private:
  bool locator_ = false;
  bool services_ = false;
  bool comInitialized_ = false;
  std::wstring serverName_;
  std::string nameSpace_;
  unsigned int codePage_ = 0;
  std::string codePageName_;
};

class WmiQuery {
 public:
  explicit WmiQuery(WmiConnection& connection) : connection_(&connection) {}
  ~WmiQuery() { Reset(); }
  WmiQuery(const WmiQuery&) = delete;
  WmiQuery& operator=(const WmiQuery&) = delete;

  HRESULT ExecQuery(const std::wstring& wql);
  HRESULT EnumerateClasses(const std::wstring& superclass);
  HRESULT EnumerateInstances(const std::wstring& className);
  // The next object, owned by the query until the next call; null at the end.
  WmiObject* Next();
  void Reset();

 private:
  template <typename Run>
  HRESULT enumerate(Run&& run);

  WmiConnection* connection_;
  bool enumerator_ = false;
  std::vector<platform::WmiObject> objects_;
  std::size_t next_ = 0;
  std::unique_ptr<WmiObject> current_;
};

class WbemObjectPath {
 public:
  WbemObjectPath() = default;
  explicit WbemObjectPath(const std::wstring& text) { parse(text); }
  explicit WbemObjectPath(const WmiObject& object) { parse(object.GetPropertyText(L"__RELPATH")); }
  virtual ~WbemObjectPath() = default;
  WbemObjectPath(const WbemObjectPath&) = default;
  WbemObjectPath& operator=(const WbemObjectPath&) = default;
  WbemObjectPath& operator=(const std::wstring& text) {
    parse(text);
    return *this;
  }

  const std::wstring& GetClassName() const { return className_; }
  std::wstring GetKeyValue(const std::wstring& name) const;
  std::wstring GetKeyValueAt(std::size_t index) const;
  std::size_t keyCount() const { return keys_.size(); }
  bool operator==(const WbemObjectPath& other) const;
  bool operator<(const WbemObjectPath& other) const;

 private:
  void parse(const std::wstring& text);
  std::wstring className_;
  std::map<std::wstring, std::wstring> keys_;
};

struct WmiAssociation {
  std::wstring path, firstEnd, secondEnd;
};

class WmiAssociationList {
 public:
  HRESULT Load(WmiConnection& connection, const std::wstring& associationClass, const std::wstring& firstRole,
               const std::wstring& secondRole);
  std::wstring FindFirstEnd(const std::wstring& secondEnd, const std::wstring& className) const;
  std::wstring FindSecondEnd(const std::wstring& firstEnd, const std::wstring& className) const;
  const std::vector<WmiAssociation>& entries() const { return entries_; }

 private:
  std::wstring associationClass_, firstRole_, secondRole_;
  std::vector<WmiAssociation> entries_;
};
