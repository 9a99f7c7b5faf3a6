/*
 * Runs whole picture plays against a fake display and compares the exact commands it receives, the
 * log and the answer given. A play looks up the picture by id, turns the screen off, decodes the
 * file, resets the display's picture id, uploads the frames in packets and turns the screen on
 * again. The failure tests stop that path at one stage after another. The superseding tests
 * overlap two plays on one display by holding a request or a decoding worker, so that the order of
 * events is forced and not left to timing alone.
 */
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "device_fixture.h"
#include "support/gate.h"
#include "support/gif_writer.h"

using namespace corvanta;
using namespace std::chrono_literals;
using pixoo_tests::PixooDeviceTest;
using util::Value;

namespace {

using pixoo_tests::eventually;

// Pictures are stored as library records, so a play passes through lookup, path and decoding as
// well as upload. Tests set decode_limits, pause_ms and before_frame ahead of the build that is to
// use them.
class PixooPlaybackTest : public PixooDeviceTest {
public:
    // A library picture with `bytes` stored under `filename`; its id.
    std::string store_picture(const std::string& filename, const std::string& bytes)
    {
        data::ImageFile picture;
        picture.name = filename;
        picture.store_file(bytes, filename);
        picture.save();
        return picture.id;
    }
    std::string store_animation(int frames)
    {
        return store_picture("frames.gif", corvanta::testing::gif_bytes(corvanta::testing::numbered_frames(frames)));
    }
    std::string store_still()
    {
        return store_picture("small.png", read_file(std::filesystem::path(PIXOO_TEST_DATA) / "small.png"));
    }
    std::filesystem::path path_of(const std::string& image_id) { return data::ImageFile::find(image_id)->file_path(); }

    // Commands a display received, in order.
    std::vector<std::string> commands() const { return kitchen->commands(); }
    // The qualified name is needed: inside the class, the member of the same name hides the free
    // function.
    std::size_t count_of(const std::string& command) const { return pixoo_tests::count_of(*kitchen, command); }
    // The entries of every "Draw/CommandList" request, one list per request.
    std::vector<nlohmann::ordered_json> uploads() const
    {
        // Each body is const here, so the subscript cannot insert a missing key and relies on
        // "Command" being present.
        std::vector<nlohmann::ordered_json> out;
        for (const auto& body : sent(*kitchen))
            if (body["Command"] == "Draw/CommandList")
                out.push_back(body["CommandList"]);
        return out;
    }

    // Returns while the play is still running, which lets a test start a second play beside it.
    // play() below waits for the result instead.
    std::future<bool> start(const std::string& image_id) { return core::fire_and_forget(device->playgif(KITCHEN, image_id)); }
    bool play(const std::string& image_id) { return run(device->playgif(KITCHEN, image_id)); }

    const std::vector<std::string> screen_off_and_read{"Channel/OnOffScreen", "Channel/GetAllConf"};
};

// Joins command lists so that an expected sequence reads in the order of sending. The left list is
// taken by value and extended, which leaves the shared constants unchanged when they start a
// chain.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> RESET{"Draw/ResetHttpGifId"};
// Equal to SCREEN_ON by design of the protocol: both directions use the same commands and differ
// only in the "OnOff" value. A comparison of command names alone therefore cannot tell them apart,
// and tests that care look at the body.
const std::vector<std::string> SCREEN_OFF{"Channel/OnOffScreen", "Channel/GetAllConf"};
const std::vector<std::string> SCREEN_ON{"Channel/OnOffScreen", "Channel/GetAllConf"};
std::vector<std::string> packets(std::size_t n) { return std::vector<std::string>(n, "Draw/CommandList"); }

// ---- undisturbed plays ----

TEST_F(PixooPlaybackTest, a_still_goes_out_as_one_two_frame_request_between_screen_off_and_on)
{
    build();
    const std::string image_id = store_still();
    // Drops the traffic of the set-up, so that commands() begins with the play's own screen-off.
    kitchen->clear_requests();
    EXPECT_TRUE(play(image_id));

    EXPECT_EQ(commands(), SCREEN_OFF + RESET + packets(1) + SCREEN_ON);
    auto bodies = sent(*kitchen);
    EXPECT_EQ(bodies[0]["OnOff"], 0);
    EXPECT_EQ(bodies.back()["OnOff"], 1);
    auto list = uploads().at(0);
    ASSERT_EQ(list.size(), 2u);
    // Decoded from the source file, not from the library's stored copy, so storing must not alter
    // the picture either.
    const std::string golden = pixoo::makeRGB(std::filesystem::path(PIXOO_TEST_DATA) / "small.png").at(0).rgb;
    // A still has one frame but is sent as two: offsets 0 and 1 out of a PicNum of 2, both with
    // the same pixel data.
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        // An ordered object keeps the keys as inserted, and dump() compares text. The order of
        // these assignments is thus part of what is checked.
        nlohmann::ordered_json expected;
        expected["Command"] = "Draw/SendHttpGif";
        expected["PicNum"] = 2;
        expected["PicWidth"] = 64;
        expected["PicOffset"] = n;
        expected["PicID"] = 4;
        expected["PicSpeed"] = 100;
        expected["PicData"] = golden;
        EXPECT_EQ(list[n].dump(), expected.dump());
    }
    EXPECT_EQ(item(KITCHEN)->last_action, "screen_on");
    EXPECT_TRUE(item(KITCHEN)->is_on);
}

// Checks how frames are split and numbered. For 45 frames the packets hold 20, 20 and 5, and the
// offsets run from 0 to 44 across them.
TEST_F(PixooPlaybackTest, an_animation_goes_out_in_packets_of_twenty_frames_with_each_frames_own_time)
{
    build();
    struct Case {
        int frames;
        std::vector<std::size_t> packet_sizes;
    };
    // The counts sit around the packet size: 20 fills one packet with no empty one after it, and
    // 21 leaves a packet with a single frame.
    const Case cases[] = {{2, {2}}, {20, {20}}, {21, {20, 1}}, {45, {20, 20, 5}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        const std::string image_id = store_animation(c.frames);
        const auto decoded = pixoo::makeRGB(path_of(image_id));
        ASSERT_EQ(decoded.size(), static_cast<std::size_t>(c.frames));
        kitchen->clear_requests();
        EXPECT_TRUE(play(image_id));

        EXPECT_EQ(commands(), SCREEN_OFF + RESET + packets(c.packet_sizes.size()) + SCREEN_ON);
        // Counts through the whole animation and does not restart per packet, so the third packet
        // of 45 frames begins at offset 40.
        int offset = 0;
        auto sent_packets = uploads();
        ASSERT_EQ(sent_packets.size(), c.packet_sizes.size());
        for (std::size_t p = 0; p < sent_packets.size(); ++p) {
            EXPECT_EQ(sent_packets[p].size(), c.packet_sizes[p]);
            for (const auto& entry : sent_packets[p]) {
                EXPECT_EQ(entry["PicNum"], c.frames);
                EXPECT_EQ(entry["PicOffset"], offset);
                EXPECT_EQ(entry["PicWidth"], 64);
                EXPECT_EQ(entry["PicID"], 4);
                // The frame times repeat every five frames: offset 0 gives 20, offset 4 gives 60
                // and offset 5 gives 20 again. A time taken from a neighbouring frame would show
                // up as a mismatch.
                EXPECT_EQ(entry["PicSpeed"], ((offset % 5) + 2) * 10);
                EXPECT_EQ(entry["PicData"], decoded[static_cast<std::size_t>(offset)].rgb);
                ++offset;
            }
        }
        EXPECT_EQ(offset, c.frames);
    }
}

// A successful screen-on replaces last_action with "screen_on". Refusing it, as the second on/off
// command of the play, leaves the value set by the upload visible, and the play still answers
// true.
TEST_F(PixooPlaybackTest, last_action_shows_the_picture_until_the_screen_is_on_again)
{
    build();
    const std::string image_id = store_still();
    // The screen-on after the upload is refused: the upload's result stands.
    kitchen->refuse_command("Channel/OnOffScreen", 2);
    EXPECT_TRUE(play(image_id));
    EXPECT_EQ(item(KITCHEN)->last_action, "playgif:" + image_id);
    EXPECT_TRUE(logged("Could not turn screen back on after GIF upload for 000001"));
}

// ---- failures ----

TEST_F(PixooPlaybackTest, a_play_that_fails_answers_false_at_the_stage_where_it_fails)
{
    // The expected commands show how far each play came. Without a usable record or path nothing
    // is sent. A bad file is noticed after the screen-off, so the screen-on follows with no reset
    // between them. A refused reset or packet ends the upload but not the screen-on. A refused
    // screen-off ends the play at once.
    struct Case {
        const char* name;
        std::function<std::string(PixooPlaybackTest&)> prepare; // gives the image id
        std::string warning;                                    // "{path}" stands for the stored file
        std::vector<std::string> commands;
    };
    // Well formed but without a record, unlike "abc" in the next case, which is rejected for its
    // form and gives a different warning.
    const std::string missing_id = "6f1c2d3e-0000-4000-8000-000000000001";
    const Case cases[] = {
        {"no such record", [&](PixooPlaybackTest&) { return missing_id; }, "ImageFile " + missing_id + " not found", {}},
        {"not a uuid", [](PixooPlaybackTest&) { return std::string("abc"); }, "Invalid image id: 'abc'", {}},
        {"no stored file", [](PixooPlaybackTest&) {
             // The record is saved without store_file(), so it exists but has no file to resolve.
             data::ImageFile picture;
             picture.name = "empty";
             picture.save();
             return picture.id;
         }, "Could not resolve path for ImageFile", {}},
        {"file gone", [](PixooPlaybackTest& t) {
             std::string id = t.store_still();
             std::filesystem::remove(t.path_of(id));
             return id;
         }, "{path} does not exist", SCREEN_OFF + SCREEN_ON},
        {"a folder", [](PixooPlaybackTest& t) {
             // A folder takes the place of the stored file. The path exists then, yet the play
             // must treat it like a missing file.
             std::string id = t.store_still();
             std::filesystem::remove(t.path_of(id));
             std::filesystem::create_directories(t.path_of(id));
             return id;
         }, "{path} does not exist", SCREEN_OFF + SCREEN_ON},
        {"not a picture", [](PixooPlaybackTest& t) { return t.store_picture("broken.png", "this is no picture"); },
            "Failed to decode image {path}: ", SCREEN_OFF + SCREEN_ON},
        {"too many frames", [](PixooPlaybackTest& t) {
             // One frame above the limit. The device is built again after the change so that it
             // works with the new limit.
             t.decode_limits.max_frames = 20;
             t.build();
             return t.store_animation(21);
         },
            "Failed to decode image {path}: ", SCREEN_OFF + SCREEN_ON},
        {"too much work", [](PixooPlaybackTest& t) {
             // The budget is 20 * 16 = 320 pixels, while 21 frames need 336. The frame count limit
             // stays at its default, so the total is what stops this play.
             t.decode_limits.max_total_pixels = 20 * 4 * 4; // 20 frames of the 4 x 4 canvas
             t.build();
             return t.store_animation(21);
         },
            "Failed to decode image {path}: The animation is too much work to show: 21 frames", SCREEN_OFF + SCREEN_ON},
        {"screen-off refused", [](PixooPlaybackTest& t) {
             t.kitchen->refuse_command("Channel/OnOffScreen");
             return t.store_still();
         }, "Could not turn off screen before GIF upload for 000001", {"Channel/OnOffScreen"}},
        {"reset refused", [](PixooPlaybackTest& t) {
             t.kitchen->refuse_command("Draw/ResetHttpGifId");
             return t.store_still();
         }, "Failed to update divoom 127.0.0.1", SCREEN_OFF + RESET + SCREEN_ON},
        {"still refused", [](PixooPlaybackTest& t) {
             t.kitchen->refuse_command("Draw/CommandList");
             return t.store_still();
         }, "Failed to update divoom 127.0.0.1", SCREEN_OFF + RESET + packets(1) + SCREEN_ON},
        {"second packet refused", [](PixooPlaybackTest& t) {
             // The first packet of the 45 frames is accepted and the second refused. The third is
             // not sent, hence two packets in the expected list.
             t.kitchen->refuse_command("Draw/CommandList", 2);
             return t.store_animation(45);
         }, "Failed to update divoom 127.0.0.1", SCREEN_OFF + RESET + packets(2) + SCREEN_ON},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two cases lower the limits. Without this reset before the rebuild, the later 45-frame
        // case would fail in decoding and not at its second packet.
        decode_limits = {};
        rebuild_with_fresh_kitchen();
        // Runs before the requests and the log are cleared, because a preparation may rebuild the
        // device. What is checked below then comes from the play alone.
        const std::string image_id = c.prepare(*this);
        kitchen->clear_requests();
        log.capture->clear();
        EXPECT_FALSE(play(image_id));
        EXPECT_EQ(commands(), c.commands);
        // The path depends on the id made during preparation, so it is filled in here. path_of()
        // dereferences the record it finds and is called only for warnings with the placeholder,
        // whose cases do have a record.
        std::string warning = c.warning;
        if (auto at = warning.find("{path}"); at != std::string::npos)
            warning.replace(at, 6, path_of(image_id).string());
        EXPECT_TRUE(logged(warning)) << warning;
        // More than one command means that the screen-off went through, so a screen-on came last.
        // Otherwise last_action keeps its value from before the play.
        EXPECT_EQ(item(KITCHEN)->last_action, c.commands.size() > 1 ? "screen_on" : "set_clock");
    }
}

// One id is added with a different loopback address and the other is not known at all. Counting
// posts at the one fake display shows that neither play is sent there instead.
TEST_F(PixooPlaybackTest, a_display_that_is_not_connected_is_not_touched)
{
    build();
    const std::string image_id = store_still();
    core::run_sync(device->add_item_async("0000aa", "Gone", "127.0.0.9"));
    kitchen->clear_requests();
    EXPECT_FALSE(run(device->playgif("0000aa", image_id)));
    EXPECT_FALSE(run(device->playgif("nope", image_id)));
    EXPECT_EQ(kitchen->count("POST", "/post"), 0u);
}

// ---- superseding ----

TEST_F(PixooPlaybackTest, a_newer_play_stops_an_older_one_at_its_next_packet_and_alone_turns_the_screen_on)
{
    build();
    const std::string long_one = store_animation(45);
    const std::string still = store_still();
    kitchen->clear_requests();
    // Keeps the first packet unanswered, which holds the older play in the middle of its three
    // packets.
    kitchen->hold_command("Draw/CommandList");
    auto older = start(long_one);
    ASSERT_TRUE(eventually([&] { return count_of("Draw/CommandList") == 1; }));
    auto newer = start(still);
    // The newer play waits for the display behind the older one's first packet.
    ASSERT_TRUE(eventually([&] { return count_logged("Divoom 000001 screen off") == 2; }));
    // The log line does not prove that the request is already waiting for the display, so the
    // newer play gets a moment to queue it before the packet is released.
    std::this_thread::sleep_for(50ms);
    kitchen->release_command();

    EXPECT_FALSE(older.get());
    EXPECT_TRUE(newer.get());
    EXPECT_TRUE(logged("Aborted Pixoo play (000001); superseded mid-stream"));
    EXPECT_TRUE(logged("Skipping screen-on for stale Pixoo play (000001)"));
    // The older play gets out one packet of three and no screen-on. The single screen-on at the
    // end belongs to the newer play.
    EXPECT_EQ(commands(), SCREEN_OFF + RESET + packets(1) + SCREEN_OFF + RESET + packets(1) + SCREEN_ON);
    EXPECT_EQ(uploads().at(1).size(), 2u) << "the newer play's still";
}

TEST_F(PixooPlaybackTest, a_newer_play_stops_an_older_one_between_two_frames_of_its_decoding)
{
    // The older play's worker is held before its second frame; the newer
    // play is a still, whose only frame is frame 0.
    corvanta::testing::Gate gate;
    // Atomic because the hook counts on a decoding worker while the test reads on its own thread.
    std::atomic<int> later_frames{0};
    before_frame = [&gate, &later_frames](int frame) {
        if (frame == 0)
            return;
        // Counted before the wait, so a frame asked for after the gate opens would raise the count
        // to 2.
        ++later_frames;
        gate.pass();
    };
    build();
    const std::string long_one = store_animation(45);
    const std::string still = store_still();
    kitchen->clear_requests();
    auto older = start(long_one);
    ASSERT_TRUE(gate.wait_arrived());
    EXPECT_TRUE(play(still)) << "the held play keeps neither the display nor the loop";
    // Must come before older.get(), which would otherwise wait for a worker that is still held.
    gate.open();

    EXPECT_FALSE(older.get());
    EXPECT_EQ(later_frames, 1) << "the older play asked for no frame after the one it was held at";
    EXPECT_TRUE(logged("Aborted Pixoo play (000001); superseded during decode"));
    EXPECT_TRUE(logged("Skipping screen-on for stale Pixoo play (000001)"));
    // The two screen-offs follow each other directly: the older play was stopped in decoding and
    // so sent neither a reset nor a packet.
    EXPECT_EQ(commands(), SCREEN_OFF + SCREEN_OFF + RESET + packets(1) + SCREEN_ON);
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(uploads().at(0).size(), 2u) << "only the newer play's still went out";
}

// A play takes over only once its own screen-off has succeeded. Both cases fail before that point,
// so the older play must send all three packets and turn the screen on itself.
TEST_F(PixooPlaybackTest, a_newer_play_that_fails_before_its_screen_off_leaves_the_older_one_running)
{
    struct Case {
        const char* name;
        bool refuse_screen_off; // else the picture does not exist
    };
    const Case cases[] = {{"missing picture", false}, {"screen-off refused", true}};
    pause_ms = 300ms;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rebuild_with_fresh_kitchen();
        const std::string long_one = store_animation(45);
        const std::string newer_id = c.refuse_screen_off ? store_still() : "6f1c2d3e-0000-4000-8000-000000000002";
        kitchen->clear_requests();
        kitchen->hold_command("Draw/CommandList");
        auto older = start(long_one);
        ASSERT_TRUE(eventually([&] { return count_of("Draw/CommandList") == 1; }));
        if (c.refuse_screen_off)
            kitchen->refuse_command("Channel/OnOffScreen"); // the next one: the newer play's
        // Removes the older play's screen-off line, so the count of 1 awaited below can only come
        // from the newer play.
        log.capture->clear();
        auto newer = start(newer_id);
        // The refused screen-off must wait behind the older play's packet.
        const bool queued = !c.refuse_screen_off || eventually([&] { return count_logged("Divoom 000001 screen off") == 1; });
        ASSERT_TRUE(queued);
        std::this_thread::sleep_for(50ms);
        // Let the older play's first packet through.
        kitchen->release_command();
        EXPECT_FALSE(newer.get());
        // The older play's screen-on uses the same command, so no refusal may be outstanding when
        // it is sent.
        kitchen->clear_refusals();

        EXPECT_TRUE(older.get());
        EXPECT_FALSE(logged("superseded"));
        EXPECT_EQ(count_of("Draw/CommandList"), 3u);
        EXPECT_EQ(sent(*kitchen).back()["OnOff"], 1) << "the older play turned the screen back on";
        EXPECT_TRUE(item(KITCHEN)->is_on);
    }
}

// The older play has uploaded its picture and waits before its screen-on when the newer one
// starts. It still answers true, because the result is that of the upload, but leaves the
// screen-on to the newer play.
TEST_F(PixooPlaybackTest, a_newer_play_during_the_pause_of_an_older_one_takes_over_the_screen_on)
{
    pause_ms = 300ms;
    build();
    const std::string first = store_still();
    const std::string second = store_still();
    kitchen->clear_requests();
    auto older = start(first);
    // Once its only packet has arrived, the older play has just the reply, the pause and the
    // screen-on ahead of it. The long pause gives the newer play time to take over.
    ASSERT_TRUE(eventually([&] { return count_of("Draw/CommandList") == 1; }));
    EXPECT_TRUE(play(second));
    EXPECT_TRUE(older.get()) << "its upload had succeeded";
    EXPECT_TRUE(logged("Skipping screen-on for stale Pixoo play (000001)"));
    EXPECT_EQ(commands(), SCREEN_OFF + RESET + packets(1) + SCREEN_OFF + RESET + packets(1) + SCREEN_ON);
    EXPECT_EQ(item(KITCHEN)->last_action, "screen_on");
}

} // namespace
