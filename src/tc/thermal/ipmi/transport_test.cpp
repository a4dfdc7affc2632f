#include "tc/thermal/ipmi/transport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "platform/sysman/bmc_layout.h"
#include "platform/sysman/health_driver_layout.h"
#include "tc/thermal/err/accesserrors.h"
#include "tc/thermal/ipmi/ipmitestsupport.h"
#include "tc/thermal/os/ostestsupport.h"

namespace {

using ipmitest::FakeConnection;

struct Exchange {
  boost::shared_ptr<FakeConnection> connection{new FakeConnection};
  IPMI::WindowsIPMI_Transport transport{
      connection, boost::shared_ptr<IPMI::WindowsIO_ControlFactory>(new IPMI::WindowsIO_ControlFactory)};
};

TEST(IpmiTransportTest, TheRequestRecordCarriesCountNetFnCommandAndZeroFilledData) {
  for (std::vector<std::uint8_t> data : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{9, 8, 7, 6}}) {
    Exchange x;
    x.connection->answer(0x07, {0x00});
    OwningByteBuffer request(data.size(), 0), response(16, 0xEE);
    for (std::size_t k = 0; k < data.size(); ++k) request[k] = data[k];
    EXPECT_TRUE(x.transport.execute(0x06, 0x01, request, response).empty());
    ASSERT_EQ(x.connection->codes, std::vector<std::uint32_t>{0x72270});
    ASSERT_EQ(x.connection->sent.size(), 304u);
    EXPECT_EQ(x.connection->outSize, 304u);
    std::vector<std::uint8_t> expected(304, 0);
    expected[0] = static_cast<std::uint8_t>(data.size());
    expected[2] = 0x06;
    expected[3] = 0x01;
    std::copy(data.begin(), data.end(), expected.begin() + 4);
    EXPECT_EQ(x.connection->sent, expected) << data.size();
  }
}

TEST(IpmiTransportTest, TheAnswerIsCopiedNoFurtherThanTheDriverWroteOrTheCallerHasRoom) {
  // The driver counts the data after the completion code; the code comes along.
  struct Case {
    std::size_t dataCount;     // what the driver's count says
    std::size_t bytesWritten;  // what the control reports (0: the whole reply)
    std::size_t room;
    std::size_t copied;
  } cases[] = {
      {15, 0, 16, 16}, {19, 0, 16, 16}, {4, 0, 16, 5}, {0, 0, 16, 1},
      // A count past the data field stops at its end; a reply shorter than its count at what came.
      {400, 0, 300, 300}, {40, 10, 64, 7}, {40, 3, 64, 0},
  };
  for (const Case& c : cases) {
    Exchange x;
    std::vector<std::uint8_t> codeAndData(std::min<std::size_t>(c.dataCount + 1, 300));
    for (std::size_t k = 0; k < codeAndData.size(); ++k) codeAndData[k] = static_cast<std::uint8_t>(k);
    x.connection->answer(0x05, codeAndData);
    x.connection->reply[0] = static_cast<std::uint8_t>(c.dataCount);
    x.connection->reply[1] = static_cast<std::uint8_t>(c.dataCount >> 8);
    if (c.bytesWritten) x.connection->returned = static_cast<std::uint32_t>(c.bytesWritten);
    OwningByteBuffer request(1, 0), response(c.room, 0xEE);
    x.transport.execute(0x04, 0x2D, request, response);
    for (std::size_t k = 0; k < c.room; ++k)
      EXPECT_EQ(response[k], k < c.copied ? static_cast<std::uint8_t>(k) : 0xEE) << c.dataCount << " at " << k;
    EXPECT_EQ(x.transport.getResponseLength(), c.dataCount & 0xFFFF);
  }
}

TEST(IpmiTransportTest, AnAnswerForAnotherNetworkFunctionIsRefusedAfterTheCopy) {
  struct Case {
    std::uint8_t netFn, answered;
    bool refused;
  } cases[] = {{0x06, 0x07, false}, {0x06, 0x06, true}, {0x36, 0x37, false}, {0xFF, 0x00, true}};
  for (const Case& c : cases) {
    Exchange x;
    x.connection->answer(c.answered, {0x00, 0x42});
    OwningByteBuffer request(1, 0), response(2, 0xEE);
    try {
      x.transport.execute(c.netFn, 0x01, request, response);
      EXPECT_FALSE(c.refused) << unsigned{c.netFn};
    } catch (const err::UnexpectedValueError& e) {
      EXPECT_TRUE(c.refused) << unsigned{c.netFn};
      EXPECT_EQ(e.getMessage(), "Netfn mismatch in response.  Should be " + std::to_string(c.netFn + 1));
      EXPECT_EQ(e.getValue(), c.answered);
    }
    EXPECT_EQ(response[1], 0x42);
  }
  // A reply too short to hold the header is a mismatch, not the last exchange's network function.
  Exchange x;
  x.connection->answer(0x07, {0x00});
  OwningByteBuffer request(1, 0), response(2, 0xEE);
  x.transport.execute(0x06, 0x01, request, response);
  x.connection->returned = 2;
  x.connection->reply = {0, 0};
  EXPECT_THROW(x.transport.execute(0x06, 0x01, request, response), err::UnexpectedValueError);
}

TEST(IpmiTransportTest, AFailedControlPassesThroughAndLeavesTheAnswerAlone) {
  Exchange x;
  x.connection->refuse = true;
  OwningByteBuffer request(1, 0), response(4, 0xEE);
  EXPECT_THROW(x.transport.execute(0x06, 0x01, request, response), std::runtime_error);
  EXPECT_EQ(response.copyRange(0, 4), std::vector<std::uint8_t>(4, 0xEE));
}

TEST(IpmiTransportTest, ConstructionRefusesEmptyPartsAndOnlyTheDriverTransportKeepsALength) {
  boost::shared_ptr<IO_Connection> connection(new FakeConnection);
  boost::shared_ptr<IPMI::WindowsIO_ControlFactory> factory(new IPMI::WindowsIO_ControlFactory);
  EXPECT_EQ(ipmitest::assertionMessage([&] { IPMI::WindowsIPMI_Transport(nullptr, nullptr); }),
            "Invalid IO_ConnectionPtr pointer in LinuxIPMI_Transport ctor.");
  EXPECT_EQ(ipmitest::assertionMessage([&] { IPMI::WindowsIPMI_Transport(connection, nullptr); }),
            "Invalid WindowsIO_ControlFactoryPtr pointer in WindowsIPMI_Transport ctor.");
  OwningByteBuffer empty(0, 0), some(4, 0);
  EXPECT_EQ(ipmitest::assertionMessage([&] { IPMI::WindowsPassthroughIO_Control(*connection, empty, empty); }),
            "Request Buffer is empty in ctor.");
  EXPECT_EQ(ipmitest::assertionMessage([&] { IPMI::WindowsPassthroughIO_Control(*connection, some, empty); }),
            "Response Buffer is empty in ctor.");
  EXPECT_EQ(IPMI::WindowsIPMI_Transport(connection, factory).getResponseLength(), 0);
  ipmitest::ScriptedTransport scripted;
  try {
    scripted.IPMI::Transport::getResponseLength();
    ADD_FAILURE();
  } catch (const std::domain_error& e) {
    EXPECT_STREQ(e.what(), "ejectMedia not implemented");
  }
}

TEST(IpmiCompletionHandlerTest, EachCodeNamesItsGroupAndItself) {
  struct Case {
    std::uint8_t code;
    std::uint64_t message;
    const char* text;
  } cases[] = {{0xC3, 1928, "0xC3"}, {0xC0, 1928, "0xC0"}, {0xD2, 1928, "0xD2"}, {0xC1, 1930, "0xC1"},
               {0xCF, 1930, "0xCF"}, {0x05, 1930, "0x05"}, {0x90, 1930, "0x90"}, {0xBE, 1930, "0xBE"},
               {0x00, 1931, "0x00"}, {0x7F, 1931, "0x7F"}, {0xBF, 1931, "0xBF"}, {0xC6, 1931, "0xC6"},
               {0xC5, 1931, "0xC5"}, {0xFE, 1931, "0xFE"}, {0xFF, 1931, "0xFF"}};
  for (const Case& c : cases) {
    const EventStatus event = IPMI::IPMI_CompletionHandler().handleCompletionCode(c.code);
    EXPECT_EQ(event.getKey(), 442u);
    EXPECT_EQ(event.getCategory(), failureCategory);
    ASSERT_EQ(event.getMessages().size(), 1u);
    EXPECT_EQ(event.getMessages()[0].getKey(), c.message) << c.text;
    ASSERT_EQ(event.getMessages()[0].getArguments().size(), 1u);
    EXPECT_EQ(event.getMessages()[0].getArguments()[0].asString(), c.text);
  }
}

TEST(IpmiTransportTest, TheDefaultMachinesControllerAnswersThroughTheHealthDriver) {
  ipmitest::BmcInPlace machine;
  IO_ConnectionOperationsFactory operations;
  IPMI::WindowsIPMI_Transport transport(
      operations.createIO_ConnectionOperations()->createIO_Connection(healthdriver::deviceName, DEFAULT_OPTIONS),
      boost::shared_ptr<IPMI::WindowsIO_ControlFactory>(new IPMI::WindowsIO_ControlFactory));
  OwningByteBuffer request(0, 0), response(16, 0xEE);
  EXPECT_TRUE(transport.execute(bmc::netFnApp, bmc::cmdGetDeviceId, request, response).empty());
  EXPECT_EQ(response[0], bmc::ccSuccess);
  EXPECT_EQ(transport.getResponseLength(), bmc::deviceIdReplySize);
  // Completion code and eleven bytes; the rest of the caller's buffer is not the driver's.
  EXPECT_EQ(response[12], 0xEE);
  EXPECT_EQ(response[1], 0x20);
}

}  // namespace
