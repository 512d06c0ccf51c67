#include "rig.hpp"
#include "udp.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

namespace {

TEST(ParseIpv4, DottedQuadsOnly) {
    struct parse_case {
        const char* text;
        bool valid;
        std::array<std::uint8_t, 4> octets;
    };
    const parse_case cases[] = {
        {"127.0.0.1", true, {127, 0, 0, 1}},
        {"192.0.2.20", true, {192, 0, 2, 20}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"256.0.0.1", false, {}},
        {"1.2.3", false, {}},
        {"1.2.3.4.5", false, {}},
        {"1.2.3.4 ", false, {}},
        {" 1.2.3.4", false, {}},
        {"01.2.3.4", false, {}},
        {"1..3.4", false, {}},
        {"-1.2.3.4", false, {}},
        {"localhost", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        const auto parsed = udp::parse_ipv4(c.text);
        ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(*parsed, c.octets) << c.text;
        }
    }
}

class UdpLoopback : public ::testing::Test {
protected:
    udp::network_session network;
    rig::loopback_peer sender;
    rig::loopback_peer receiver;
};

// The arrival stamp is on the wall clock, which may be set meanwhile.
TEST(DateArrival, AClockSetBackLeavesADatagramUndatedAndOneSetForwardMakesItOld) {
    struct dating_case {
        const char* name;
        double waited;
        bool undated;
        double arrival;
    };
    const dating_case cases[] = {
        {"waited 3 ms", 0.003, false, 99.997},
        {"stamped as it was read", 0.0, false, 100.0},
        {"a hair ahead of the clock read after it", -0.0005, false, 100.0},
        {"the clock set back by a second while it waited", -1.0, true, 100.0},
        {"the clock set forward by an hour", 3600.0, false, 100.0 - 3600.0},
    };
    for (const dating_case& c : cases) {
        SCOPED_TRACE(c.name);
        udp::receive_result received;
        received.status = udp::receive_status::datagram;
        received.received_at = 100.0;
        udp::date_arrival(received, c.waited);
        EXPECT_EQ(received.undated, c.undated);
        EXPECT_DOUBLE_EQ(received.arrival, c.arrival);
    }
}

TEST_F(UdpLoopback, DatagramArrivesWhole) {
    std::vector<std::uint8_t> datagram(64);
    for (std::size_t i = 0; i < datagram.size(); ++i) {
        datagram[i] = static_cast<std::uint8_t>(i * 7);
    }
    sender.send_to(receiver.where(), datagram);
    std::array<std::uint8_t, 256> buffer{};
    receiver.socket.set_receive_timeout(2.0);
    const udp::receive_result received = receiver.socket.receive(buffer);
    ASSERT_EQ(received.status, udp::receive_status::datagram);
    EXPECT_TRUE(std::equal(datagram.begin(), datagram.end(), buffer.begin()));
    EXPECT_EQ(received.length, datagram.size());
    EXPECT_EQ(received.sender.address, sender.where().address);
    EXPECT_EQ(received.sender.port, sender.where().port);
    EXPECT_EQ(udp::to_string(receiver.where()), "127.0.0.1:" + std::to_string(receiver.where().port));
}

TEST_F(UdpLoopback, LongerDatagramIsReportedAsOversized) {
    sender.send_to(receiver.where(), std::vector<std::uint8_t>(300, 0xab));
    std::array<std::uint8_t, 256> buffer{};
    receiver.socket.set_receive_timeout(2.0);
    const udp::receive_result received = receiver.socket.receive(buffer);
    EXPECT_EQ(received.status, udp::receive_status::oversized);
    // The next datagram is unaffected.
    sender.send_to(receiver.where(), std::vector<std::uint8_t>(3, 1));
    EXPECT_EQ(receiver.receive(), (std::vector<std::uint8_t>{1, 1, 1}));
}

TEST_F(UdpLoopback, QuietSocketTimesOut) {
    std::array<std::uint8_t, 16> buffer{};
    receiver.socket.set_receive_timeout(0.05);
    EXPECT_EQ(receiver.socket.receive(buffer).status, udp::receive_status::timed_out);
}

// Windows refuses getsockname on a socket not bound yet, where Linux says
// 0.0.0.0:0: both are 0.0.0.0:0 here, and the system's port once it sent.
TEST_F(UdpLoopback, ASocketThatHasSentNothingIsBoundNowhere) {
    udp::socket fresh = udp::socket::open();
    EXPECT_EQ(fresh.local_endpoint(), udp::endpoint{});
    fresh.send_to(receiver.where(), std::vector<std::uint8_t>(4));
    EXPECT_NE(fresh.local_endpoint().port, 0);
}

TEST_F(UdpLoopback, SendToAClosedPortDoesNotBreakTheSocket) {
    udp::endpoint closed = rig::loopback_peer().where(); // its socket is gone again
    for (int i = 0; i < 20; ++i) {
        EXPECT_NO_THROW(sender.socket.send_to(closed, std::vector<std::uint8_t>(36)));
    }
    std::array<std::uint8_t, 16> buffer{};
    sender.socket.set_receive_timeout(0.05);
    EXPECT_EQ(sender.socket.receive(buffer).status, udp::receive_status::timed_out);
}

TEST_F(UdpLoopback, BindToATakenPortNamesAddressPortAndReason) {
    udp::socket second = udp::socket::open();
    try {
        second.bind(receiver.where());
        FAIL() << "bind succeeded on a taken port";
    } catch (const std::system_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot bind UDP socket to 127.0.0.1:" + std::to_string(receiver.where().port) + ": " +
                      udp::error_text(rig::address_in_use));
        EXPECT_EQ(error.code(), std::error_code(rig::address_in_use, udp::error_category())) << "the code travels";
    }
}

// The loop's arrival dates: the system's stamp where there is one, so that a
// datagram that waited in the socket is seen to have waited.
TEST_F(UdpLoopback, ArrivalsAreStampedWhereTheSystemCan) {
    const bool stamped = receiver.socket.stamp_arrivals();
#ifdef _WIN32
    (void)stamped; // Windows 10 1903 and later, when the system's settings allow it; never under Wine
#else
    EXPECT_TRUE(stamped);
#endif
    // Linux turns its stamps on a moment after the first socket asks for them.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sender.send_to(receiver.where(), std::vector<std::uint8_t>(64));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // it waits in the socket
    std::array<std::uint8_t, 128> buffer{};
    receiver.socket.set_receive_timeout(2.0);
    const udp::receive_result received = receiver.socket.receive(buffer);
    ASSERT_EQ(received.status, udp::receive_status::datagram);
    EXPECT_EQ(received.length, 64u);
    EXPECT_LE(received.arrival, received.received_at);
    if (stamped) {
        EXPECT_GT(received.received_at - received.arrival, 0.1) << "the wait did not show";
    } else {
        EXPECT_EQ(received.arrival, received.received_at);
    }
}

TEST_F(UdpLoopback, ClosingIsIdempotentAndMovesTransferOwnership) {
    udp::socket moved = std::move(receiver.socket);
    EXPECT_FALSE(receiver.socket.is_open());
    EXPECT_TRUE(moved.is_open());
    moved.close();
    moved.close();
    EXPECT_FALSE(moved.is_open());
}

} // namespace
