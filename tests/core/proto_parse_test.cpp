/*
 * Checks how ProtoParse handles incoming frames. Frames of other types, command replies and status
 * are dropped without output and never reach the queue that getData drains. DATA_PACKET frames are
 * queued even when damaged, keeping whatever fields decoded. Each queued packet wakes a waiter on
 * the shared DataReadyStruct, and packets leave in arrival order. At MAX_QUEUED_PACKETS the oldest
 * packet is dropped, with one stderr line per episode, and an episode ends at a retrieval. The
 * helpers dataPacket and feed build serialized packets and hand them over as raw bytes; the last
 * test compares RingQueue with std::deque.
 */
#include "proto_parse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data_point.h"
#include "net-protocol.pb.h"
#include "ring_queue.h"

namespace {

// Builds a serialized DataPacket with `samples` frames, where frame i has sensor i and value
// i*100, so samples=2 gives values 0 and 100. SerializePartialToString does not reject unset
// required fields, so the result is always produced.
std::string dataPacket(std::uint32_t timestamp, int samples = 0) {
    DataPacket packet;
    packet.set_timestamp(timestamp);
    packet.set_chassis_name("127.0.0.1:7777");
    packet.set_num_sensors(samples);
    for (int i = 0; i < samples; ++i) {
        auto* frame = packet.add_data();
        frame->set_sensor(i);
        frame->set_datatype(50);
        frame->set_val(i * 100);
    }
    std::string bytes;
    packet.SerializePartialToString(&bytes);
    return bytes;
}

// Takes the type as an int and casts it, so tests can pass values that name no MessageType
// enumerator.
void feed(ProtoParse& parser, std::uint32_t chassisId, int type, const std::string& bytes) {
    parser.parseMessage(chassisId, static_cast<MessageType>(type),
                        reinterpret_cast<const std::uint8_t*>(bytes.data()),
                        static_cast<std::uint32_t>(bytes.size()));
}

TEST(ProtoParse, FramesOfOtherTypesAreDroppedSilently) {
    ProtoParse parser(std::make_shared<DataReadyStruct>());
    // A well-formed data packet, so only the type decides that it is dropped.
    const std::string bytes = dataPacket(9, 2);
    // None of these types is one the parser queues; capturing both streams also proves that
    // dropping writes nothing.
    for (int type : {0, 4, 5, 255, 256, 259, 1000, 32768, 65535}) {
        SCOPED_TRACE(type);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        feed(parser, 0, type, bytes);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(parser.getData(), nullptr);
    }
}

TEST(ProtoParse, RepliesAndStatusWithoutRegistryAreDecodedAndDropped) {
    ProtoParse parser(std::make_shared<DataReadyStruct>());
    CmdPacket reply;
    reply.set_cmd(CmdPacket::STATUS_REQ);
    StatusPacket status;
    status.set_type(StatusPacket::SYSTEM_STATUS);
    std::string replyBytes;
    std::string statusBytes;
    reply.SerializePartialToString(&replyBytes);
    status.SerializePartialToString(&statusBytes);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();  // libprotobuf names the missing required fields
    feed(parser, 0, CMD_PACKET, replyBytes);
    feed(parser, 0, STATUS_PACKET, statusBytes);
    feed(parser, 0, CMD_PACKET, "\xff\xff\xff");
    feed(parser, 0, STATUS_PACKET, dataPacket(4, 3));
    // stderr is drained but not compared, because the library's own messages about missing
    // required fields may appear there.
    testing::internal::GetCapturedStderr();
    // Undecodable bytes, and a data packet sent under STATUS_PACKET, must also leave stdout and
    // the queue empty.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(parser.getData(), nullptr);
}

TEST(ProtoParse, EmptyDataFrameQueuesEmptyPacketAndWakesWaiter) {
    auto ready = std::make_shared<DataReadyStruct>();
    ProtoParse parser(ready);

    // Handshake flag, read and written only under ready->mutex.
    bool waiting = false;
    std::cv_status woken = std::cv_status::timeout;
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(ready->mutex);
        waiting = true;
        // No predicate on purpose: only a notification (or a rare spurious wake-up) ends this
        // wait before its bound.
        woken = ready->condition.wait_for(lock, std::chrono::seconds(20));
    });
    // The waiter holds the mutex from setting the flag until it waits, so seeing the flag
    // under the mutex means it is waiting.
    for (;;) {
        std::lock_guard<std::mutex> lock(ready->mutex);
        if (waiting) {
            break;
        }
    }

    testing::internal::CaptureStderr();  // libprotobuf names the missing required fields
    // A null buffer of length 0 decodes to a default DataPacket, which is still queued and still
    // notifies the condition.
    parser.parseMessage(1, DATA_PACKET, nullptr, 0);
    testing::internal::GetCapturedStderr();
    waiter.join();
    // no_timeout means the wait ended before its 20-second bound, almost surely by the parser's
    // notification.
    EXPECT_EQ(woken, std::cv_status::no_timeout);

    auto packet = parser.getData();
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->timestamp(), 0u);
    EXPECT_EQ(packet->data_size(), 0);
    // A second retrieval returning null shows exactly one packet was queued.
    EXPECT_EQ(parser.getData(), nullptr);
}

TEST(ProtoParse, DamagedDataPacketsAreQueuedWithWhatDecoded) {
    DataPacket noName;
    noName.set_timestamp(42);
    noName.set_num_sensors(1);
    auto* frame = noName.add_data();
    frame->set_sensor(2);
    frame->set_datatype(28);
    frame->set_val(-7);
    std::string noNameBytes;
    noName.SerializePartialToString(&noNameBytes);

    const std::string full = dataPacket(77, 4);
    struct Case {
        const char* name;
        std::string bytes;
        // Zero means the case only checks that some packet was queued.
        std::uint32_t timestamp;  // as far as decoding got
    };
    const std::vector<Case> cases = {
        {"lacking chassis_name", noNameBytes, 42},
        {"cut inside the last frame", full.substr(0, full.size() - 3), 77},
        {"only the first byte", full.substr(0, 1), 0},
        {"not protobuf at all", std::string("\xff\xff\xff\xff\x0f", 5), 0},
        {"wrong wire type for timestamp", std::string("\x0d\x01\x02\x03\x04", 5), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built without a DataReadyStruct; queueing must still work with no one to notify.
        ProtoParse parser;
        testing::internal::CaptureStderr();
        feed(parser, 0, DATA_PACKET, c.bytes);
        testing::internal::GetCapturedStderr();
        auto packet = parser.getData();
        ASSERT_NE(packet, nullptr);
        if (c.timestamp != 0) {
            EXPECT_EQ(packet->timestamp(), c.timestamp);
        }
    }

    // Separately checks that a frame decoded before the missing chassis_name survives intact.
    ProtoParse parser;
    testing::internal::CaptureStderr();
    feed(parser, 0, DATA_PACKET, noNameBytes);
    testing::internal::GetCapturedStderr();
    auto packet = parser.getData();
    ASSERT_NE(packet, nullptr);
    ASSERT_EQ(packet->data_size(), 1);
    EXPECT_EQ(packet->data(0).sensor(), 2);
    EXPECT_EQ(packet->data(0).datatype(), 28);
    EXPECT_EQ(packet->data(0).val(), -7);
}

TEST(ProtoParse, PacketsComeOutInArrivalOrder) {
    ProtoParse parser;
    EXPECT_EQ(parser.getData(), nullptr);
    // Duplicates, zero and the largest uint32 show that order follows arrival, not timestamp, and
    // that values pass through unchanged.
    const std::vector<std::uint32_t> stamps = {5, 3, 3, 0, 4294967295u, 8};
    for (auto stamp : stamps) {
        feed(parser, 2, DATA_PACKET, dataPacket(stamp, 1));
    }
    EXPECT_EQ(parser.queuedPackets(), stamps.size());
    for (auto stamp : stamps) {
        auto packet = parser.getData();
        ASSERT_NE(packet, nullptr);
        EXPECT_EQ(packet->timestamp(), stamp);
    }
    EXPECT_EQ(parser.getData(), nullptr);
}

TEST(ProtoParse, FullQueueDropsOldestWithOneLinePerEpisode) {
    constexpr std::uint32_t limit = ProtoParse::MAX_QUEUED_PACKETS;
    const std::string line = "Data queue of chassis 2 full, dropping oldest packets\n";
    ProtoParse parser(std::make_shared<DataReadyStruct>());

    testing::internal::CaptureStderr();
    // Filling exactly to the limit drops nothing and writes nothing.
    for (std::uint32_t stamp = 0; stamp < limit; ++stamp) {
        feed(parser, 2, DATA_PACKET, dataPacket(stamp));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // One over the limit starts an episode; more drops within it stay quiet.
    testing::internal::CaptureStderr();
    // Five extra packets drop stamps 0 through 4, so the oldest left is 5.
    for (std::uint32_t stamp = limit; stamp < limit + 5; ++stamp) {
        feed(parser, 2, DATA_PACKET, dataPacket(stamp));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    EXPECT_EQ(parser.queuedPackets(), limit);
    auto oldest = parser.getData();
    ASSERT_NE(oldest, nullptr);
    EXPECT_EQ(oldest->timestamp(), 5u);

    // The retrieval ended the episode: refilling is quiet, the next drop writes again.
    testing::internal::CaptureStderr();
    // The queue is back at the limit without a drop, so nothing is written.
    feed(parser, 2, DATA_PACKET, dataPacket(limit + 5));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    // limit+6 drops stamp 6 and writes the line; limit+7 drops 7 quietly in the same episode.
    feed(parser, 2, DATA_PACKET, dataPacket(limit + 6));
    feed(parser, 2, DATA_PACKET, dataPacket(limit + 7));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);

    // What stays is the newest `limit` packets, in order.
    std::uint32_t expected = 8;
    std::uint32_t count = 0;
    // After the drops the queue holds stamps 8 through limit+7, which is limit packets, so
    // expected ends at limit+8.
    while (auto packet = parser.getData()) {
        ASSERT_EQ(packet->timestamp(), expected);
        ++expected;
        ++count;
    }
    EXPECT_EQ(count, limit);
    EXPECT_EQ(expected, limit + 8);
}

}  // namespace

// The queue keeps first-in first-out order across growth and wrap-around.
TEST(RingQueueTest, KeepsOrderAcrossGrowthAndWrapAround) {
    RingQueue<int> queue;
    std::deque<int> reference;
    int next = 0;
    // Pushes outrun pops, then pops outrun pushes, several times over.
    for (int round = 0; round < 6; ++round) {
        // Round r pushes 37*(r+1) items and pops after every third push, so the queue grows inside
        // each round.
        for (int i = 0; i < 37 * (round + 1); ++i) {
            queue.push_back(next);
            reference.push_back(next++);
            if (i % 3 == 0) {
                ASSERT_EQ(queue.pop_front(), reference.front());
                reference.pop_front();
            }
        }
        // Drains until `round` items remain, so each round starts from a different leftover and
        // moves the wrap point.
        while (reference.size() > static_cast<std::size_t>(round)) {
            ASSERT_EQ(queue.pop_front(), reference.front());
            reference.pop_front();
        }
        ASSERT_EQ(queue.size(), reference.size());
    }
}
