#include "tc/thermal/os/ioconnection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/files/error_text.h"
#include "platform/sysman/health_driver_layout.h"
#include "tc/thermal/base/basetestsupport.h"
#include "tc/thermal/err/accesserrors.h"
#include "tc/thermal/os/ostestsupport.h"

namespace {

using thermaltest::errorOf;

// A device-name table given as its names, the sizes it was asked with kept.
struct FixedTable {
  std::string names;  // each ending in a NUL, the list in one more
  int refusal = 0;    // answered instead of the names (122 every time for a table that never fits)
  std::vector<std::uint32_t> sizes;
  WindowsIO_ConnectionOperations::DosDeviceQuery query() {
    return [this](char* buffer, std::uint32_t size, int& error) -> std::uint32_t {
      sizes.push_back(size);
      if (refusal) {
        error = refusal;
        return 0;
      }
      if (names.size() > size) {
        error = 122;
        return 0;
      }
      std::memcpy(buffer, names.data(), names.size());
      return static_cast<std::uint32_t>(names.size());
    };
  }
};

TEST(DevicePathsTest, TheDefaultMachinesEndpointsAreListedWithThePrefix) {
  thermaltest::MachineInPlace machine;
  WindowsIO_ConnectionOperations operations;
  const std::set<std::string> paths = operations.getAllPossibleDevicePaths();
  EXPECT_EQ(paths.count("\\\\.\\KvnHlth"), 1u);
  // Every name the system lists, in a buffer large enough for all, with the prefix.
  std::vector<char> all(1 << 16);
  int error = 0;
  const std::uint32_t stored = platform::queryDosDevice(nullptr, all.data(), static_cast<std::uint32_t>(all.size()), error);
  ASSERT_GT(stored, 0u);
  std::set<std::string> expected;
  for (const char* name = all.data(); *name; name += std::strlen(name) + 1) expected.insert("\\\\.\\" + std::string(name));
  EXPECT_EQ(paths, expected);
  EXPECT_EQ(operations.getDevicePaths("anything"), paths);

  // Endpoints a test registers, more than the first buffer holds: read after the too-small answers.
  std::vector<std::unique_ptr<thermaltest::AnsweringDevice>> many;
  for (int i = 0; i < 300; ++i)
    many.push_back(std::make_unique<thermaltest::AnsweringDevice>(
        "\\\\.\\thermalendpoint" + std::to_string(i), [](std::uint32_t, std::uint32_t) { return thermaltest::AnsweringDevice::Reply(); }));
  std::vector<std::uint32_t> sizes;
  WindowsIO_ConnectionOperations counted([&](char* buffer, std::uint32_t size, int& error) {
    sizes.push_back(size);
    return platform::queryDosDevice(nullptr, buffer, size, error);
  });
  const std::set<std::string> grown = counted.getAllPossibleDevicePaths();
  ASSERT_GE(sizes.size(), 2u);
  for (std::size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], 4096u * (i + 1));
  for (int i = 0; i < 300; ++i) EXPECT_EQ(grown.count("\\\\.\\thermalendpoint" + std::to_string(i)), 1u) << i;
  for (const std::string& path : paths) EXPECT_EQ(grown.count(path), 1u) << path;
}

TEST(DevicePathsTest, TheTableIsReadAtTheSizesItNeeds) {
  const std::string big(5000, 'x');
  struct Case {
    const char* what;
    std::string names;
    std::vector<std::uint32_t> sizes;
    std::set<std::string> paths;
  } cases[] = {
      {"one call", std::string("KvnHlth\0C:\0KvnHlth\0\0", 20), {4096}, {"\\\\.\\C:", "\\\\.\\KvnHlth"}},
      {"grown once", big + std::string("\0\0", 2), {4096, 8192}, {"\\\\.\\" + big}},
      // An answer that fills the buffer exactly may be cut: asked again with more room.
      {"filled", std::string(4095, 'y') + std::string("\0", 1), {4096, 8192}, {"\\\\.\\" + std::string(4095, 'y')}},
      {"empty", std::string("\0", 1), {4096}, {}},
  };
  for (Case& c : cases) {
    FixedTable table{c.names, 0, {}};
    WindowsIO_ConnectionOperations operations(table.query());
    EXPECT_EQ(operations.getAllPossibleDevicePaths(), c.paths) << c.what;
    EXPECT_EQ(table.sizes, c.sizes) << c.what;
  }
}

TEST(DevicePathsTest, RefusalsAndATableThatNeverFitsGiveTheirTexts) {
  FixedTable denied{"", 5, {}};
  EXPECT_EQ(errorOf<std::runtime_error>([&] { WindowsIO_ConnectionOperations(denied.query()).getAllPossibleDevicePaths(); }),
            "WindowsIO_ConnectionOperations::getAllPossibleDevicePaths: QueryDosDevice returned 0\n"
            "   -- bufferSize = 0x00001000\n"
            "   -- The error code is 5 and the error message is: " +
                platform::errorText(5));
  EXPECT_EQ(denied.sizes.size(), 1u);

  // Always too small: grown to 1 MiB, not without end.
  for (int code : {122, 234}) {
    FixedTable endless{"", code, {}};
    EXPECT_EQ(errorOf<std::runtime_error>([&] { WindowsIO_ConnectionOperations(endless.query()).getAllPossibleDevicePaths(); }),
              "WindowsIO_ConnectionOperations::getAllPossibleDevicePaths: too many retries for QueryDosDevice "
              "(bufferSize = 1052672)!");
    ASSERT_EQ(endless.sizes.size(), 256u) << code;
    EXPECT_EQ(endless.sizes.back(), 1u << 20);
  }
}

TEST(IoConnectionTest, TheHealthDriverAnswersOneRequest) {
  thermaltest::MachineInPlace machine;
  IO_ConnectionOperationsFactory factory;
  boost::shared_ptr<IO_Connection> connection =
      factory.createIO_ConnectionOperations()->createIO_Connection(healthdriver::deviceName, DEFAULT_OPTIONS);
  EXPECT_EQ(connection->getDevicePath(), "\\\\.\\KvnHlth");
  OwningByteBuffer request(0, 0), response(healthdriver::versionReplySize, 0xEE);
  const std::uint32_t returned = connection->ioctl(healthdriver::ioctlVersion, request, response);

  // The same request straight to the platform's endpoint.
  std::unique_ptr<platform::Device> direct = platform::openDevice(healthdriver::deviceName);
  ASSERT_NE(direct, nullptr);
  std::vector<std::uint8_t> expected(healthdriver::versionReplySize, 0xEE);
  std::uint32_t expectedCount = 0;
  ASSERT_EQ(direct->control(healthdriver::ioctlVersion, nullptr, 0, expected.data(), healthdriver::versionReplySize,
                            &expectedCount),
            0);
  EXPECT_EQ(returned, expectedCount);
  EXPECT_EQ(response.copyRange(0, response.size()), expected);
}

TEST(IoConnectionTest, ShortRepliesKeepTheirCount) {
  // The driver writes 3 bytes into room for 16; the count says so, never the whole buffer.
  thermaltest::AnsweringDevice device("\\\\.\\ThermalShort", [](std::uint32_t, std::uint32_t) {
    return thermaltest::AnsweringDevice::Reply{0, {1, 2, 3}, 3};
  });
  WindowsIO_Connection connection("\\\\.\\ThermalShort", DEFAULT_OPTIONS);
  OwningByteBuffer request(4, 0), response(16, 0);
  EXPECT_EQ(connection.ioctl(0x72270, request, response), 3u);
  EXPECT_EQ(response.copyRange(0, 4), (std::vector<std::uint8_t>{1, 2, 3, 0}));
}

TEST(IoConnectionTest, FailuresGiveTheirFiveLines) {
  EXPECT_EQ(errorOf<std::runtime_error>([] { WindowsIO_Connection("\\\\.\\NoSuchThermalDevice", DEFAULT_OPTIONS); }),
            "WindowsIO_Connection with devicePath \"\\\\.\\NoSuchThermalDevice\":\n"
            " * Constructor():\n"
            "   -- Unable to open file handle!\n"
            "   -- The filehandle is invalid.\n"
            "   -- The error code is 2 and the error message is: " +
                platform::errorText(2));

  // A refused request: the reply's control code is read only when the reply is long enough to hold it.
  std::vector<std::uint8_t> header(24, 0);
  header[16] = 0x01, header[17] = 0x00, header[18] = 0x77, header[19] = 0xCC;
  thermaltest::AnsweringDevice device("\\\\.\\ThermalRefuses", [&](std::uint32_t, std::uint32_t) {
    return thermaltest::AnsweringDevice::Reply{1, header, 0};
  });
  WindowsIO_Connection connection("\\\\.\\ThermalRefuses", DEFAULT_OPTIONS);
  const std::string first = "WindowsIO_Connection with devicePath \"\\\\.\\ThermalRefuses\":\n * ioctl() with ioctlCode 467568:\n";
  const std::string last = "   -- DeviceIoControl() returned 0.\n   -- The error code is 1 and the error message is: " +
                           platform::errorText(1);
  const struct {
    std::size_t replySize;
    std::string line;
  } cases[] = {
      {24, " * CSMI Control Code 3430350849:\n"},
      {20, " * CSMI Control Code 3430350849:\n"},
      {19, " * CSMI Control Code not in a reply of 19 bytes:\n"},
      {4, " * CSMI Control Code not in a reply of 4 bytes:\n"},
  };
  for (const auto& c : cases) {
    OwningByteBuffer request(8, 0), response(c.replySize, 0);
    EXPECT_EQ(errorOf<std::runtime_error>([&] { connection.ioctl(0x72270, request, response); }), first + c.line + last)
        << c.replySize;
  }
  EXPECT_EQ(connection.getDevicePath(), "\\\\.\\ThermalRefuses");
}

TEST(IoConnectionTest, OptionsAndTheOperationsThisPlatformLacksAreRefused) {
  EXPECT_EQ(errorOf<std::invalid_argument>([] { WindowsIO_Connection("\\\\.\\KvnHlth", LINUX_BLOCKING); }),
            "WindowsIO_Connection(): Invalid CreationOptions passed to constructor: LINUX_BLOCKING");
  EXPECT_EQ(errorOf<std::invalid_argument>([] { WindowsIO_Connection("\\\\.\\KvnHlth", static_cast<CreationOptions>(7)); }),
            "WindowsIO_Connection(): Invalid CreationOptions passed to constructor");

  thermaltest::AnsweringDevice device("\\\\.\\ThermalPlain",
                                      [](std::uint32_t, std::uint32_t) { return thermaltest::AnsweringDevice::Reply(); });
  WindowsIO_Connection connection("\\\\.\\ThermalPlain", DEFAULT_OPTIONS);
  OwningByteBuffer buffer(4, 0);
  const std::function<void()> lacking[] = {
      [&] { connection.read(4, buffer); },
      [&] { connection.write(4, buffer); },
      [&] { connection.ioctl(1, std::uint8_t(2)); },
      [&] { connection.poll(10); },
  };
  for (const auto& call : lacking) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const err::OperatingSystemError& e) {
      EXPECT_EQ(e.getMessage(), "Method not implemented in Windows.");
      EXPECT_NE(e.getThrower().find("WindowsIO_Connection::"), std::string::npos) << e.getThrower();
    }
  }
}

TEST(OperationFactoriesTest, EveryCreateMakesANewObject) {
  InterprocessOperations interprocess;
  boost::shared_ptr<InterprocessNamedMutex> a = interprocess.createInterprocessNamedMutex("thermal_factory_lock");
  EXPECT_NE(a, interprocess.createInterprocessNamedMutex("thermal_factory_lock"));
  EXPECT_NE(boost::dynamic_pointer_cast<PellixInterprocessNamedMutex>(a), nullptr);

  DynamicLibraryConnectionFactory libraries;
  EXPECT_THROW(libraries.createDynamicLibraryConnection("libnosuchthermallibrary.so"), err::OperatingSystemError);
  IO_ConnectionOperationsFactory connections;
  EXPECT_NE(connections.createIO_ConnectionOperations(), connections.createIO_ConnectionOperations());
}

}  // namespace
