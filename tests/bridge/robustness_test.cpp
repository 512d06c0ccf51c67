// The bridge under floods, hostile input and absent peers: it keeps every
// datagram apart and in order, never stops, never sends the platform anything
// outside its limits, and never sends either peer a non-finite value.
#include "bridge.hpp"
#include "platform_functions.hpp"
#include "rig.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

namespace {

using telemetry::outsim_pack;
namespace simulink_slot = telemetry::simulink_slot;

// Twice the window below once the kernel has doubled it (Linux charges about
// 830 bytes per small datagram), and no more than Linux's default ceiling for
// SO_RCVBUF (net.core.rmem_max, 212992), so that no sysctl is needed.
constexpr int socket_buffer_bytes = 212992;
constexpr std::size_t window = 256;

// The Windows build runs its tests under Wine, where every socket call goes
// through the Wine server: one datagram's round through the bridge (three
// sends and three receives) costs about 450 µs there against about 10 µs
// natively, so the counts shrink and the pace slows to keep those runs
// within seconds.
#ifdef _WIN32
constexpr std::int32_t burst = 5000;
constexpr std::int32_t unheard = 1000;
constexpr auto pause_per_twenty = std::chrono::milliseconds(20);
#else
constexpr std::int32_t burst = 100000;
constexpr std::int32_t unheard = 5000;
constexpr auto pause_per_twenty = std::chrono::milliseconds(2);
#endif

// The heading of a tag: within half a turn, as telemetry's must be.
double heading_of(std::int32_t tag) { return (tag % 30000) * 1e-4; }

// A datagram that can be told apart by what comes out: the position reaches
// Simulink slots 12-14 unchanged and the heading becomes platform slot 8.
outsim_pack tagged(std::int32_t tag) {
    outsim_pack pack;
    pack.header = heading_of(tag);
    pack.accel = {0.5, -0.25, 9.81};
    pack.vel = {20.0, 1.0, 0.0};
    pack.pos = {tag, -tag, 7};
    return pack;
}

// Heading in degrees times the factor, rounded as the wire carries it.
double platform_heading(std::int32_t tag, double factor) {
    return rig::as_single(platform_functions::pi_to_deg(rig::as_single(heading_of(tag))) * factor);
}

class Robustness : public ::testing::Test, protected rig::virtual_rig {
protected:
    Robustness() {
        for (rig::loopback_peer* peer : {&platform, &simulink}) {
            peer->socket.set_receive_buffer(socket_buffer_bytes);
        }
    }

    // The ten ramp commands of a stream, and the main loop under way.
    void start(rig::running_bridge& bridge) {
        bridge.send_stream(tagged(0));
        for (int command = 0; command < rig_constants::ramp_length; ++command) {
            ASSERT_TRUE(platform.receive()) << "ramp command " << command;
        }
        ASSERT_TRUE(bridge.wait_for_console("Inicializace ukoncena\n"));
    }

    rig::loopback_peer platform;
    rig::loopback_peer simulink;
    bridge::bridge_settings settings = [this] {
        bridge::bridge_settings loopback = rig::loopback_settings(platform.where(), simulink.where());
        loopback.receive_timeout = 10.0;
        loopback.ramp_pause = 0.001;
        loopback.inbound_buffer_bytes = socket_buffer_bytes;
        // A flood waits in the socket by design; what is checked here is order
        // and loss, not how long a datagram may wait (session_test.cpp).
        loopback.stale_after = 1.0;
        return loopback;
    }();
};

TEST_F(Robustness, BurstGivesEachDatagramOneCommandAndOneRecordInOrder) {
    rig::running_bridge bridge(input, settings);
    ASSERT_NO_FATAL_FAILURE(start(bridge));

    std::int32_t sent = 0;
    for (std::int32_t next = 1; next <= burst; ++next) {
        while (sent < burst && static_cast<std::size_t>(sent - next + 1) < window) {
            bridge.send(tagged(++sent));
        }
        const auto command = platform.receive();
        const auto record = simulink.receive();
        ASSERT_TRUE(command && record) << "datagram " << next << " of " << burst << " lost";
        // A merged or cut datagram has another size, and the readers refuse it.
        const auto heading = rig::platform_of(*command)[telemetry::platform_slot::heading];
        const auto values = rig::simulink_of(*record);
        if (heading != platform_heading(next, settings.user_factor) || values[simulink_slot::position_x] != next ||
            values[simulink_slot::position_y] != -next) {
            FAIL() << "datagram " << next << " came out as command heading " << heading << " and record position "
                   << values[simulink_slot::position_x] << ", " << values[simulink_slot::position_y];
        }
    }
    EXPECT_TRUE(platform.drain(0.1).empty());
    EXPECT_TRUE(simulink.drain(0.0).empty());
    const bridge::bridge_result result = bridge.interrupt();
    EXPECT_EQ(result.summary.handled, static_cast<std::uint64_t>(burst) + 3);
    EXPECT_EQ(result.summary.skipped, 0u);
    EXPECT_EQ(result.summary.send_failures, 0u);
}

// Single-precision bit patterns that a careless bridge would pass on.
constexpr std::uint32_t hostile_bits[] = {
    0x7fc00000, // quiet NaN
    0xffc00000, // negative quiet NaN
    0x7f800001, // signalling NaN
    0x7f800000, // +inf
    0xff800000, // -inf
    0x7f7fffff, // the largest float
    0xff7fffff, // its negative
    0x7149f2ca, // 1e30
    0x00000001, // the smallest subnormal
    0x807fffff, // the largest negative subnormal
    0x00800000, // the smallest normal
    0x80000000, // negative zero
};

class hostile_source {
public:
    explicit hostile_source(std::uint32_t seed) : random_(seed) {}

    std::vector<std::uint8_t> next() {
        switch (pick(3)) {
        case 0:
            return random_bytes(pick(2001));
        case 1:
            return random_bytes(pick(2) == 0 ? telemetry::outsim_size : telemetry::outsim_with_id_size);
        default:
            return well_formed_with_hostile_fields();
        }
    }

private:
    std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_); }

    std::vector<std::uint8_t> random_bytes(std::size_t length) {
        std::vector<std::uint8_t> bytes(length);
        for (std::uint8_t& byte : bytes) {
            byte = static_cast<std::uint8_t>(pick(256));
        }
        return bytes;
    }

    // Fields 1-12 each hostile with even odds, the rest ordinary values.
    std::vector<std::uint8_t> well_formed_with_hostile_fields() {
        outsim_pack pack;
        pack.pos = {static_cast<std::int32_t>(random_()), static_cast<std::int32_t>(random_()),
                    static_cast<std::int32_t>(random_())};
        std::vector<std::uint8_t> bytes = rig::datagram(pack);
        std::uniform_real_distribution<float> ordinary(-10.0f, 10.0f);
        for (std::size_t field = 1; field <= 12; ++field) {
            const std::uint32_t bits = pick(2) == 0 ? hostile_bits[pick(std::size(hostile_bits))]
                                                    : std::bit_cast<std::uint32_t>(ordinary(random_));
            for (std::size_t i = 0; i < 4; ++i) {
                bytes[field * 4 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
            }
        }
        return bytes;
    }

    std::mt19937 random_;
};

void expect_safe(const telemetry::transmit_vector_platform& command) {
    for (const double value : command) {
        ASSERT_TRUE(std::isfinite(value)) << "a non-finite value reached the platform";
    }
    for (std::size_t slot = 0; slot < command.size(); ++slot) {
        if (const auto& limit = platform_functions::slot_limits[slot]) {
            EXPECT_LE(std::fabs(command[slot]), *limit) << "slot " << slot;
        }
    }
}

TEST_F(Robustness, HostileInputNeverStopsItNorReachesThePlatformOutOfBounds) {
    constexpr std::uint32_t seed = 20261224;
    constexpr int batches = 100;
    constexpr int batch_size = 40;
    SCOPED_TRACE("random seed " + std::to_string(seed));
    hostile_source source(seed);
    rig::running_bridge bridge(input, settings);
    bridge.send_stream(tagged(0));
    for (int command = 0; command < rig_constants::ramp_length; ++command) {
        const auto ramp = platform.receive();
        ASSERT_TRUE(ramp) << "ramp command " << command;
        expect_safe(rig::platform_of(*ramp));
    }
    ASSERT_TRUE(bridge.wait_for_console("Inicializace ukoncena\n"));

    std::uint64_t records = 0;
    std::uint64_t commands = 0;
    for (std::int32_t batch = 1; batch <= batches; ++batch) {
        for (int i = 0; i < batch_size; ++i) {
            bridge.send(source.next());
        }
        // A well-formed probe closes the batch: once its record is out, the
        // bridge has dealt with everything before it.
        outsim_pack probe = tagged(batch);
        probe.pos[2] = 0x5eed;
        bridge.send(probe);
        bool probe_seen = false;
        while (!probe_seen) {
            const auto record = simulink.receive();
            ASSERT_TRUE(record) << "the bridge stopped answering in batch " << batch;
            ++records;
            const auto values = rig::simulink_of(*record);
            for (const double value : values) {
                ASSERT_TRUE(std::isfinite(value)) << "a non-finite value reached Simulink";
            }
            probe_seen = values[simulink_slot::position_x] == batch && values[simulink_slot::position_y] == -batch &&
                         values[simulink_slot::position_z] == 0x5eed;
        }
        // Every record follows its command, so the commands are all sent by now.
        for (; commands < records; ++commands) {
            const auto command = platform.receive();
            ASSERT_TRUE(command) << "a record came without its command";
            ASSERT_NO_FATAL_FAILURE(expect_safe(rig::platform_of(*command)));
        }
    }
    EXPECT_TRUE(platform.drain(0.1).empty());
    const bridge::bridge_result result = bridge.interrupt();
    EXPECT_EQ(result.outcome, bridge::bridge_outcome::interrupted);
    EXPECT_EQ(result.summary.handled, records + 3);
    // Every datagram is either handled or skipped: none lost, none counted twice.
    EXPECT_EQ(result.summary.handled + result.summary.skipped,
              3u + static_cast<std::uint64_t>(batches) * (batch_size + 1));
    EXPECT_GT(result.summary.skipped, static_cast<std::uint64_t>(batches) * batch_size / 2);
}

TEST_F(Robustness, AbsentPeersForThousandsOfDatagramsDoNotStopIt) {
    const std::uint16_t platform_port = platform.where().port;
    const std::uint16_t simulink_port = simulink.where().port;
    platform.socket.close();
    simulink.socket.close();
    rig::running_bridge bridge(input, settings);
    bridge.send_stream(tagged(0));
    ASSERT_TRUE(bridge.wait_for_console("Inicializace ukoncena\n"));
    // Paced well below what the bridge handles, as nothing comes back to pace by.
    for (std::int32_t i = 1; i <= unheard; ++i) {
        bridge.send(tagged(i));
        if (i % 20 == 0) {
            std::this_thread::sleep_for(pause_per_twenty);
        }
    }
    // The peers come back on their ports and the bridge is still forwarding.
    // Under Wine a port just closed is free again only once the Wine server has
    // released its record of the address, which under load can take a moment.
    for (auto [peer, port] : {std::pair{&platform, platform_port}, std::pair{&simulink, simulink_port}}) {
        for (int attempt = 1;; ++attempt) {
            try {
                peer->socket = udp::socket::open();
                peer->socket.bind(rig::loopback(port));
                break;
            } catch (const std::runtime_error&) {
                if (attempt == 20) {
                    throw;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
    constexpr std::int32_t heard = 10;
    for (std::int32_t i = 1; i <= heard; ++i) {
        bridge.send(tagged(unheard + i));
    }
    // Datagrams still queued when the peers came back arrive first.
    bool last_seen = false;
    while (!last_seen) {
        const auto record = simulink.receive();
        ASSERT_TRUE(record) << "nothing forwarded after the peers came back";
        last_seen = rig::simulink_of(*record)[simulink_slot::position_x] == unheard + heard;
    }
    const bridge::bridge_result result = bridge.interrupt();
    EXPECT_EQ(result.outcome, bridge::bridge_outcome::interrupted);
    EXPECT_EQ(result.summary.handled, 3u + unheard + heard);
    EXPECT_EQ(result.summary.skipped, 0u);
}

} // namespace
