/*
 * Checks the reader of the properties and tests list on small files written to a temporary
 * directory and on the list shipped with the build, and then the factory that creates the file
 * readers. The fixture writes the list and a matching configuration, and turns a query into one
 * string, either the error's text or the entries found, so that whole results are compared
 * exactly. The reader loads its file on the first query, so errors in the list show there and not
 * when it is constructed.
 */
#include "tc/thermal/files/devicepropertiesreader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/config/scrambler.h"
#include "platform/files/fs.h"
#include "tc/thermal/base/devicetype.h"
#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/files/diagconfigreader.h"
#include "tc/thermal/files/filesystemoperations.h"
#include "tc/thermal/files/filereaderfactory.h"
#include "tc/thermal/files/pcivendorsreader.h"
#include "tc/thermal/files/sysconfreader.h"
#include "testsupport.h"

namespace {

class PropertiesList : public testing::Test {
 protected:
  // A second file of the same name overwrites the first, so a reader must be done with its file
  // before the name is used again. errorOf does this with list.xml, as each reader lives for one
  // call.
  boost::shared_ptr<TextFileAccessor> file(const std::string& name, const std::string& text) {
    const std::string path = dir_.path + "/" + name;
    testsupport::writeTextFile(path, text);
    return boost::shared_ptr<TextFileAccessor>(new TextFileAccessor(path));
  }
  boost::shared_ptr<DiagConfigFileReader> configuration(bool factory) {
    return boost::shared_ptr<DiagConfigFileReader>(
        new DiagConfigFileReader(file(factory ? "factory.xml" : "survey.xml", factory ? "<c><factory/></c>" : "<c/>")));
  }
  // The list's error for a component section, or "" when it reads.
  std::string errorOf(const std::string& devices, bool factory = false) {
    DevicePropertiesAndTestsFileReader reader(
        file("list.xml", "<DevicePropertiesAndTestsList><TestComponent name='me'>" + devices +
                             "</TestComponent></DevicePropertiesAndTestsList>"),
        configuration(factory), "me");
    try {
      // The query sets off the read. Any device type would do, because the whole component section
      // is parsed before the lookup.
      reader.getPropertiesAndTests(DeviceType::fromString("powerSupply"), "");
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  // A star marks a group and a bar divides properties from tests, so an empty result is a lone
  // bar. The sets are sorted by name, which makes the text independent of the order in the file.
  static std::string names(const PropertiesAndTests& entries) {
    std::string out;
    for (const PropertyEntry& p : entries.properties) out += p.name + (p.isGroup ? "* " : " ");
    out += "|";
    for (const std::string& t : entries.tests) out += " " + t;
    return out;
  }
  testsupport::TempDir dir_{"thermallist"};
};

// The reader puts its class name before a method name that already carries it, hence the doubling.
const std::string reader = "DevicePropertiesAndTestsFileReader::DevicePropertiesAndTestsFileReader::";

TEST_F(PropertiesList, FormatErrorsAreExact) {
  struct Case {
    std::string devices;
    std::string error;
  };
  // The two name errors lack the doubled prefix, since validName passes on the checker's own text.
  // The last case fails in readFile, before the device is looked into.
  const Case cases[] = {
      {"<Device type='powerSupply'><Property name='a' Survey='1'/></Device>", ""},
      {"<Device type='powerSupply'><Property name='a'/></Device>",
       reader + "getRequiredAttribute: DevicePropertiesAndTests.xml format invalid: element ( Property ) missing attribute ( Survey )."},
      {"<Device><Test name='t'/></Device>",
       reader + "getRequiredAttribute: DevicePropertiesAndTests.xml format invalid: element ( Device ) missing attribute ( type )."},
      {"<Device type='powerSupply'><Test name='1t'/></Device>",
       "DevicePropertiesAndTestsFileReader::readTests: property name must begin with an alpha character for 1t"},
      {"<Device type='powerSupply'><PropertyGroup name='a-b'/></Device>",
       "DevicePropertiesAndTestsFileReader::readPropertyGroup: property name contains one or more invalid characters for a-b"},
      {"<Device type='powerSupply'><Sensor name='s'/></Device>", reader + "readDevicePropertiesTests: Couldn't find tag: ( Sensor ) "},
      {"<Device type='powerSupply'><Product name='p'><Product name='q'/></Product></Device>",
       reader + "readProductPropertiesTests: Couldn't find tag...Found: ( Product ) "},
      {"<Devices/>", reader + "readFile: DevicePropertiesAndTests.xml format invalid: expected tag ( Device ) but found ( Devices )."},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf(c.devices), c.error) << c.devices;
  // In a factory run ConfigVerify selects, and Survey is not read.
  EXPECT_EQ(errorOf("<Device type='powerSupply'><Property name='a' Survey='1'/></Device>", true),
            reader + "getRequiredAttribute: DevicePropertiesAndTests.xml format invalid: element ( Property ) missing attribute ( ConfigVerify ).");
  EXPECT_EQ(errorOf("<Device type='powerSupply'><Property name='a' ConfigVerify='1'/></Device>", true), "");
}

TEST_F(PropertiesList, OnlyTheNamedComponentIsRead) {
  DevicePropertiesAndTestsFileReader other(
      file("l.xml", "<DevicePropertiesAndTestsList><Other/><TestComponent name='me'/></DevicePropertiesAndTestsList>"),
      configuration(false), "me");
  // The foreign tag stands before the component and is met; in the next list it stands behind,
  // after the reader has stopped.
  EXPECT_THROW(other.getPropertiesAndTests(DeviceType::fromString("powerSupply"), ""), std::domain_error);
  DevicePropertiesAndTestsFileReader after(
      file("m.xml", "<DevicePropertiesAndTestsList><TestComponent name='me'/><Other/></DevicePropertiesAndTestsList>"),
      configuration(false), "me");
  EXPECT_EQ(names(after.getPropertiesAndTests(DeviceType::fromString("powerSupply"), "")), "|");
  DevicePropertiesAndTestsFileReader root(file("n.xml", "<List/>"), configuration(false), "me");
  EXPECT_THROW(root.getPropertiesAndTests(DeviceType::fromString("powerSupply"), ""), std::domain_error);
}

TEST_F(PropertiesList, TheShippedListSelectsBySurveyOrFactoryAndJoinsTheProduct) {
  const auto list = boost::shared_ptr<TextFileAccessor>(
      new TextFileAccessor(std::string(OSTREL_BIN_DIR) + "/test_components/DevicePropertiesAndTestsList.dat"));
  const DeviceType supply = DeviceType::fromString("powerSupply");
  DevicePropertiesAndTestsFileReader survey(list, configuration(false), "libthermalbench.so");
  EXPECT_EQ(names(survey.getPropertiesAndTests(supply, "")),
            "firmwareRevision fruData* serialNumber status | powerSupplyStatusTest");
  // The product adds one property and one test to the common four and one, in sorted place.
  EXPECT_EQ(names(survey.getPropertiesAndTests(supply, "Quenmoor 800W")),
            "efficiencyRating firmwareRevision fruData* serialNumber status | powerSupplyEepromTest powerSupplyStatusTest");
  // An unknown product falls back to the common entries, and an unlisted device type gives
  // nothing.
  EXPECT_EQ(names(survey.getPropertiesAndTests(supply, "Other")), names(survey.getPropertiesAndTests(supply, "")));
  EXPECT_EQ(names(survey.getPropertiesAndTests(DeviceType::fromString("backplane"), "")), "|");
  DevicePropertiesAndTestsFileReader factory(list, configuration(true), "libthermalbench.so");
  // Here ConfigVerify selects instead of Survey: firmwareRevision drops out and maximumPower comes
  // in, while the group and the test stay, as they need no selection.
  EXPECT_EQ(names(factory.getPropertiesAndTests(supply, "")),
            "fruData* maximumPower serialNumber status | powerSupplyStatusTest");
  // The plain source reads the same.
  DevicePropertiesAndTestsFileReader plain(
      boost::shared_ptr<TextFileAccessor>(new TextFileAccessor(std::string(OSTREL_SOURCE_DIR) +
                                                               "/data/test_components/DevicePropertiesAndTestsList.xml.in")),
      configuration(false), "libthermalbench.so");
  EXPECT_EQ(names(plain.getPropertiesAndTests(supply, "Quenmoor 800W")),
            names(survey.getPropertiesAndTests(supply, "Quenmoor 800W")));
}

TEST_F(PropertiesList, AMissingListNamesThePlaceholder) {
  DevicePropertiesAndTestsFileReader absent(
      boost::shared_ptr<TextFileAccessor>(new TextFileAccessor("__file_does_not_exist__")), configuration(false), "me");
  try {
    absent.getPropertiesAndTests(DeviceType::fromString("powerSupply"), "");
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "DevicePropertiesAndTestsFileReader::readFile(): File does not exist: __file_does_not_exist__");
  }
}

// The factory names its files relative to the current directory.
TEST_F(PropertiesList, TheFactoryTakesThePlainFormFirst) {
  const std::string previous = platform::currentDirectory();
  // Everything below uses bare file names, so a failed change of directory has to end the test.
  ASSERT_TRUE(platform::changeDirectory(dir_.path));
  std::string scrambled = "<S><SYSTEM key='A1'><APPARATUS name='UID' desc='scrambled'/></SYSTEM></S>";
  xml::scrambleString(scrambled);
  testsupport::writeTextFile("sysconf.dat", scrambled);
  testsupport::writeTextFile("pcivendors.txt", "1234 One\n");
  FileReaderFactory factory;
  EXPECT_EQ(factory.createSysConfFileReader()->getApparatusAttribute("A1", "UID", "desc"), "scrambled");
  testsupport::writeTextFile("sysconf.xml", "<S><SYSTEM key='A1'><APPARATUS name='UID' desc='plain'/></SYSTEM></S>");
  // Now both forms exist, and the plain one is taken.
  EXPECT_EQ(factory.createSysConfFileReader()->getApparatusAttribute("A1", "UID", "desc"), "plain");
  const auto vendors = factory.createPCI_VendorFileReader();
  vendors->readFile();
  // The vendor column is hexadecimal: 1234 is looked up as 0x1234, not as decimal 1234.
  EXPECT_EQ(vendors->getVendorName(0x1234), "One");
  EXPECT_NE(factory.createDiagConfigFileReader(), factory.createDiagConfigFileReader());
  // No configuration file was written here, so creating the reader works and the read is what
  // throws.
  EXPECT_THROW(factory.createDiagConfigFileReader()->isFactoryMode(), std::invalid_argument);
  EXPECT_THROW(FileReaderFactory(boost::shared_ptr<FileSystemOperationsFactory>()), err::SoftwareAssertionError);
  // The working directory belongs to the whole process, so it is put back for later tests; the
  // checks above use EXPECT so that a failed one still gets here.
  ASSERT_TRUE(platform::changeDirectory(previous));
}

}  // namespace
