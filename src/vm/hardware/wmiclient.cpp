#include "vm/hardware/wmiclient.h"

#include <cwctype>

#include "common/text/stringutils.h"

namespace {

std::wstring wide(const std::string& utf8) { return multiByteToWide(utf8, codePageUtf8); }
std::string narrow(const std::wstring& text) { return wideToMultiByte(text, codePageUtf8); }
std::string narrow(const std::wstring& text, unsigned int codePage) {
  return text.empty() ? std::string() : wideToMultiByte(text, codePage);
}

std::uint16_t variantType(platform::WmiType t) {
  using platform::WmiType;
  switch (t) {
    case WmiType::Null: return vtNull;
    case WmiType::Int8: case WmiType::Int16: return vtI2;
    case WmiType::UInt8: return vtUi1;
    case WmiType::UInt16: case WmiType::Int32: case WmiType::UInt32: return vtI4;
    case WmiType::Int64: case WmiType::UInt64: case WmiType::String: return vtBstr;
    case WmiType::Real32: return vtR4;
    case WmiType::Real64: return vtR8;
    case WmiType::Boolean: return vtBool;
    default: return vtEmpty;
  }
}

Variant variantOf(const platform::WmiValue& v) {
  using platform::WmiType;
  Variant out;
  if (v.type == WmiType::Array) {
    out.vt = static_cast<std::uint16_t>(vtArray | variantType(v.elementType));
    for (std::uint8_t b : v.bytes) {
      Variant e;
      e.vt = vtUi1;
      e.integer = b;
      out.elements.push_back(e);
    }
    for (const platform::WmiValue& e : v.elements) out.elements.push_back(variantOf(e));
    return out;
  }
  out.vt = variantType(v.type);
  switch (v.type) {
    case WmiType::String: out.text = wide(v.text); break;
    case WmiType::Int64: out.text = std::to_wstring(v.integer); break;
    case WmiType::UInt64: out.text = std::to_wstring(static_cast<std::uint64_t>(v.integer)); break;
    case WmiType::Real32: case WmiType::Real64: out.real = v.real; break;
    case WmiType::Boolean: out.integer = v.integer ? -1 : 0; break;
    case WmiType::UInt16: out.integer = static_cast<std::uint16_t>(v.integer); break;
    case WmiType::UInt32: out.integer = static_cast<std::int32_t>(static_cast<std::uint32_t>(v.integer)); break;
    default: out.integer = v.integer;
  }
  return out;
}

// VariantChangeType to a text: numbers in decimal, Booleans as True and False; an array or a null value
// does not convert.
bool toText(const Variant& v, std::wstring& text) {
  switch (v.vt) {
    case vtBstr: text = v.text; return true;
    case vtBool: text = v.integer ? L"True" : L"False"; return true;
    case vtI1: case vtI2: case vtI4: case vtI8: case vtUi1: case vtUi2: case vtUi4:
      text = std::to_wstring(v.integer);
      return true;
    case vtUi8: text = std::to_wstring(static_cast<std::uint64_t>(v.integer)); return true;
    case vtR4: case vtR8: {
      wchar_t buffer[64];
      std::swprintf(buffer, 64, L"%g", v.real);
      text = buffer;
      return true;
    }
    default: return false;
  }
}

Variant integerVariant(std::uint16_t vt, std::int64_t value) {
  Variant v;
  v.vt = vt;
  v.integer = value;
  return v;
}

}  // namespace

Variant MakeVariant(const std::wstring& value) {
  Variant v;
  v.vt = vtBstr;
  v.text = value;
  return v;
}
Variant MakeVariant(const wchar_t* value) {
  Variant v;
  v.vt = vtBstr;
  if (value)
    v.text = value;
  else
    v.nullText = true;
  return v;
}
Variant MakeVariant(bool value) { return integerVariant(vtBool, value ? -1 : 0); }
Variant MakeVariant(char value) { return integerVariant(vtI1, value); }
Variant MakeVariant(unsigned char value) { return integerVariant(vtUi1, value); }
Variant MakeVariant(short value) { return integerVariant(vtI2, value); }
Variant MakeVariant(unsigned short value) { return integerVariant(vtUi2, value); }
Variant MakeVariant(int value) { return integerVariant(vtI4, value); }
Variant MakeVariant(unsigned int value) { return integerVariant(vtUi4, value); }
Variant MakeVariant(long long value) { return integerVariant(vtI8, value); }
Variant MakeVariant(unsigned long long value) { return integerVariant(vtUi8, static_cast<std::int64_t>(value)); }

std::wstring EscapeWqlText(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'\\') out += L'\\';
    if (c == L'"') out += L'\\';
    out += c;
  }
  return out;
}

// WmiObject

Variant WmiObject::Get(const std::wstring& name) const {
  if (!object_) return {};
  const platform::WmiValue* v = object_->find(narrow(name));
  return v ? variantOf(*v) : Variant{};
}

std::wstring WmiObject::GetPropertyText(const std::wstring& name) const {
  std::wstring text;
  Variant v = Get(name);
  if (v.vt == vtEmpty || !toText(v, text)) return {};
  return text;
}
std::string WmiObject::GetPropertyText(const std::wstring& name, unsigned int codePage) const {
  return narrow(GetPropertyText(name), codePage);
}

std::uint16_t WmiObject::GetPropertyUShort(const std::wstring& name) const {
  Variant v = Get(name);
  if (v.vt == vtI4 || v.vt == vtUi2) return static_cast<std::uint16_t>(v.integer & 0xFFFF);
  return 0;
}

std::int32_t WmiObject::GetPropertyInt(const std::wstring& name) const {
  Variant v = Get(name);
  return v.vt == vtI4 ? static_cast<std::int32_t>(v.integer) : 0;
}

std::uint32_t WmiObject::GetPropertyUInt(const std::wstring& name) const {
  Variant v = Get(name);
  switch (v.vt) {
    case vtUi4: case vtI4: return static_cast<std::uint32_t>(v.integer);
    case vtUi2: return static_cast<std::uint16_t>(v.integer);
    case vtI2: return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(v.integer)));
    default: return 0;
  }
}

std::vector<std::uint16_t> WmiObject::GetPropertyUShortArray(const std::wstring& name) const {
  std::vector<std::uint16_t> out;
  Variant v = Get(name);
  if (v.vt != (vtArray | vtI4) && v.vt != (vtArray | vtUi2)) return out;
  for (const Variant& e : v.elements) out.push_back(static_cast<std::uint16_t>(e.integer & 0xFFFF));
  return out;
}

std::vector<std::int32_t> WmiObject::GetPropertyIntArray(const std::wstring& name) const {
  std::vector<std::int32_t> out;
  Variant v = Get(name);
  if (v.vt != (vtArray | vtI4)) return out;
  for (const Variant& e : v.elements) out.push_back(static_cast<std::int32_t>(e.integer));
  return out;
}

std::vector<std::wstring> WmiObject::GetPropertyTextArray(const std::wstring& name) const {
  std::vector<std::wstring> out;
  Variant v = Get(name);
  if (!(v.vt & vtArray)) return out;
  for (const Variant& e : v.elements) {
    // An element that does not convert keeps its place, empty.
    std::wstring text;
    toText(e, text);
    out.push_back(text);
  }
  return out;
}
std::vector<std::string> WmiObject::GetPropertyTextArray(const std::wstring& name, unsigned int codePage) const {
  std::vector<std::string> out;
  for (const std::wstring& t : GetPropertyTextArray(name)) out.push_back(narrow(t, codePage));
  return out;
}

std::wstring WmiObject::GetQualifierText(const std::wstring& name) const {
  if (!object_) return {};
  if (narrow(name) == "Abstract" || narrow(name) == "abstract")
    return platform::wmiClassIsAbstract(object_->className) ? L"True" : std::wstring();
  return {};
}
std::string WmiObject::GetQualifierText(const std::wstring& name, unsigned int codePage) const {
  return narrow(GetQualifierText(name), codePage);
}

bool WmiObject::IsAbstract() const { return object_ && platform::wmiClassIsAbstract(object_->className); }

bool WmiObject::HasKeyProperties() const {
  if (!object_) return false;
  std::string relative = platform::wmiRelativePath(*object_);
  return relative.find('.') != std::string::npos;
}

bool WmiObject::InheritsFrom(const std::wstring& className) const {
  if (!object_) return false;
  std::string ancestor = narrow(className);
  std::string super = platform::wmiSuperclass(object_->className);
  return !super.empty() && platform::wmiDerivesFrom(super, ancestor);
}

std::unique_ptr<WmiObject> WmiObject::GetMethodInParameters(const std::wstring&) const { return nullptr; }
std::unique_ptr<WmiObject> WmiObject::GetMethodOutParameters(const std::wstring&) const { return nullptr; }

std::unique_ptr<WmiObject> WmiObject::SpawnInstance() const {
  if (!object_) return nullptr;
  platform::WmiObject instance;
  instance.className = object_->className;
  return std::make_unique<WmiObject>(std::move(instance));
}

std::unique_ptr<WmiObject> WmiObject::Clone() const {
  if (!object_) return nullptr;
  return std::make_unique<WmiObject>(*object_);
}

HRESULT WmiObject::SetPropertyNull(const std::wstring& name) {
  if (!object_) return wbemEFailed;
  std::string key = narrow(name);
  for (auto& [n, v] : object_->properties)
    if (compareStringsNoCase(n, key, std::string::npos) == 0) {
      v = platform::WmiValue();
      v.type = platform::WmiType::Null;
      return 0;
    }
  platform::WmiValue null;
  null.type = platform::WmiType::Null;
  object_->properties.emplace_back(key, null);
  return 0;
}

std::wstring WmiObject::GetObjectText(bool excludeSystemProperties, bool includeQualifiers) const {
  if (!object_) return {};
  return wide(platform::wmiObjectText(*object_, excludeSystemProperties, includeQualifiers));
}
std::string WmiObject::GetObjectText(bool excludeSystemProperties, bool includeQualifiers, unsigned int codePage) const {
  return narrow(GetObjectText(excludeSystemProperties, includeQualifiers), codePage);
}

// WmiConnection

HRESULT WmiConnection::Connect(const std::wstring& namespacePath) {
  Disconnect();
  codePageName_ = "UTF-8";
  codePage_ = codePageUtf8;
  HRESULT result = platform::comInitialize(true);
  if (result >= 0) {
    comInitialized_ = true;
    // The process's security is set once; a later connection finds it set, which is what it wants.
    HRESULT security = platform::comInitializeSecurity();
    if (security < 0 && security != platform::comTooLate) result = security;
  }
  if (result >= 0) {
    locator_ = true;
    nameSpace_ = narrow(namespacePath);
    result = platform::wmiNamespaceExists(nameSpace_) ? 0 : static_cast<HRESULT>(platform::wbemInvalidNamespace);
    services_ = result >= 0;
  }
  if (services_) {
    platform::WmiObject system;
    if (platform::wmiGetObject(nameSpace_, "__SystemClass", system) == 0)
      serverName_ = WmiObject(std::move(system)).GetPropertyText(L"__SERVER");
  }
  if (result < 0) Disconnect();
  return result;
}

void WmiConnection::Disconnect() {
  services_ = false;
  locator_ = false;
  if (comInitialized_) {
    platform::comUninitialize();
    comInitialized_ = false;
  }
  serverName_.clear();
  nameSpace_.clear();
}

std::unique_ptr<WmiObject> WmiConnection::GetObject(const std::wstring& path) const {
  if (path.empty() || !services_) return nullptr;
  platform::WmiObject object;
  if (platform::wmiGetObject(nameSpace_, narrow(path), object) != 0) return nullptr;
  return std::make_unique<WmiObject>(std::move(object));
}

// The service is read-only.
HRESULT WmiConnection::DeleteInstance(const std::wstring&) const { return services_ ? wbemENotSupported : 0; }
HRESULT WmiConnection::PutInstance(const WmiObject* object) const {
  if (!object || object->empty() || !services_) return wbemEFailed;
  return wbemENotSupported;
}
std::unique_ptr<WmiMethodResult> WmiConnection::ExecMethod(const std::wstring&, const std::wstring&,
                                                           const WmiObject*) const {
  return nullptr;
}

// WmiQuery

template <typename Run>
HRESULT WmiQuery::enumerate(Run&& run) {
  current_.reset();
  enumerator_ = false;
  objects_.clear();
  next_ = 0;
  if (!connection_ || !connection_->connected()) return 0;
  HRESULT result = static_cast<HRESULT>(run(connection_->nameSpace(), objects_));
  if (result < 0) {
    objects_.clear();
    return result;
  }
  enumerator_ = true;
  return result;
}

HRESULT WmiQuery::ExecQuery(const std::wstring& wql) {
  return enumerate([&](const std::string& ns, std::vector<platform::WmiObject>& out) {
    return platform::wmiQuery(ns, narrow(wql), out);
  });
}
HRESULT WmiQuery::EnumerateClasses(const std::wstring& superclass) {
  return enumerate([&](const std::string& ns, std::vector<platform::WmiObject>& out) {
    return platform::wmiEnumerateClasses(ns, narrow(superclass), out);
  });
}
HRESULT WmiQuery::EnumerateInstances(const std::wstring& className) {
  return enumerate([&](const std::string& ns, std::vector<platform::WmiObject>& out) {
    return platform::wmiEnumerateInstances(ns, narrow(className), out);
  });
}

WmiObject* WmiQuery::Next() {
  current_.reset();
  if (!enumerator_ || next_ >= objects_.size()) return nullptr;
  current_ = std::make_unique<WmiObject>(std::move(objects_[next_++]));
  return current_.get();
}

void WmiQuery::Reset() {
  current_.reset();
  enumerator_ = false;
  objects_.clear();
  connection_ = nullptr;
}

// WbemObjectPath

void WbemObjectPath::parse(const std::wstring& text) {
  className_.clear();
  keys_.clear();
  auto parsed = platform::parseWmiPath(narrow(text));
  if (!parsed) return;
  className_ = wide(parsed->className);
  for (const auto& [name, value] : parsed->keys) keys_[wide(name)] = wide(value);
}

std::wstring WbemObjectPath::GetKeyValue(const std::wstring& name) const {
  auto it = keys_.find(name);
  return it == keys_.end() ? std::wstring() : it->second;
}

std::wstring WbemObjectPath::GetKeyValueAt(std::size_t index) const {
  if (index >= keys_.size()) return {};
  auto it = keys_.begin();
  std::advance(it, static_cast<std::ptrdiff_t>(index));
  return it->second;
}

bool WbemObjectPath::operator==(const WbemObjectPath& other) const {
  if (className_.size() != other.className_.size()) return false;
  for (std::size_t i = 0; i < className_.size(); ++i)
    if (std::towlower(className_[i]) != std::towlower(other.className_[i])) return false;
  return keys_ == other.keys_;
}

bool WbemObjectPath::operator<(const WbemObjectPath& other) const {
  if (className_ != other.className_) return className_ < other.className_;
  return keys_ < other.keys_;
}

// WmiAssociationList

HRESULT WmiAssociationList::Load(WmiConnection& connection, const std::wstring& associationClass,
                                 const std::wstring& firstRole, const std::wstring& secondRole) {
  if (!connection.connected()) return eFail;
  entries_.clear();
  associationClass_ = associationClass;
  firstRole_ = firstRole;
  secondRole_ = secondRole;
  WmiQuery query(connection);
  HRESULT result = query.EnumerateInstances(associationClass);
  while (WmiObject* o = query.Next())
    entries_.push_back({o->GetPropertyText(L"__PATH"), o->GetPropertyText(firstRole), o->GetPropertyText(secondRole)});
  return result;
}

std::wstring WmiAssociationList::FindFirstEnd(const std::wstring& secondEnd, const std::wstring& className) const {
  WbemObjectPath wanted(secondEnd);
  for (const WmiAssociation& e : entries_) {
    if (!(WbemObjectPath(e.secondEnd) == wanted)) continue;
    if (!className.empty() && WbemObjectPath(e.firstEnd).GetClassName() != className) continue;
    return e.firstEnd;
  }
  return {};
}

std::wstring WmiAssociationList::FindSecondEnd(const std::wstring& firstEnd, const std::wstring& className) const {
  WbemObjectPath wanted(firstEnd);
  for (const WmiAssociation& e : entries_) {
    if (!(WbemObjectPath(e.firstEnd) == wanted)) continue;
    if (!className.empty() && WbemObjectPath(e.secondEnd).GetClassName() != className) continue;
    return e.secondEnd;
  }
  return {};
}
