// The sample server program as the library runs it: requests through the
// client's operations, and messages of a remote server program, hostile ones
// included, through RecvPacket.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "protocol/byte_order.h"
#include "sample_share_types.h"
#include "support/recording_observer.h"
#include "support/reliability_fixture.h"
#include "support/server_fixture.h"
#include "support/test_paths.h"

namespace mirel_rdp {
namespace {

using test_support::ObserverCall;
using test_support::RecordedCall;
using test_support::RecordingObserver;

using namespace sample_share;

// Bodies of channel-1 messages: 32-bit fields, texts as count and bytes.
class Body {
public:
    // Returns the body itself, as the other builders do, so that fields can be chained in the
    // order in which they lie in the message.
    Body& U32(uint32_t value) {
        bytes.resize(bytes.size() + 4);
        wire::WriteU32(bytes.data() + bytes.size() - 4, value);
        return *this;
    }
    Body& U64(uint64_t value) {
        // The low half goes first: 0x1122334455667788 is written as the field 0x55667788 and then
        // 0x11223344.
        return U32(static_cast<uint32_t>(value)).U32(static_cast<uint32_t>(value >> 32));
    }
    Body& Text(const std::string& text) {
        // The count is in bytes and no zero follows the text: "a.txt" takes 4 + 5 = 9 bytes, and
        // the empty text takes just the 4 bytes of its count.
        U32(static_cast<uint32_t>(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    // A zero-terminated string of a channel-0 request.
    Body& String(const std::string& text) {
        Raw(text);
        bytes.push_back(0);
        return *this;
    }
    // Adds neither a count nor a terminator. The length comes from the std::string, so data with
    // zero bytes inside goes in whole.
    Body& Raw(const std::string& data) {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    // Read at the end of a chain on a temporary Body. Passing it on as an argument in the same
    // expression is fine, but a reference kept longer would dangle, so keep a copy instead.
    std::vector<uint8_t> bytes;
};

// The CRC-32 of zlib over the whole data in one call, starting from 0; empty data therefore gives
// 0.
uint32_t Crc(const std::string& data) {
    return static_cast<uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// The detour through u8string makes the path take the bytes as UTF-8. Built from a plain
// std::string, it would read them in the narrow encoding of the platform, which on Windows need
// not be UTF-8.
std::filesystem::path FromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The inverse of FromUtf8, for paths that go into requests, command lines and expected strings.
std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// What the sample server sent to the peer: whole messages, each of them in
// one uncompressed packet, being short.
struct PeerMessage {
    uint16_t channel = 0;
    uint16_t type = 0;
    int32_t id = 0;
    std::vector<uint8_t> body;
};

// Each packet is a 16-byte packet header followed by the message with its own 16-byte header, so a
// packet of 40 bytes holds a body of 8. The check inside is an EXPECT because gtest's ASSERT
// macros need a function that returns void.
std::vector<PeerMessage> PeerMessages(const RecordingObserver& observer) {
    std::vector<PeerMessage> messages;
    for (const std::vector<uint8_t>& packet : observer.Packets()) {
        EXPECT_EQ(wire::ReadU16(packet.data() + 6), 3) << "a short message in one plain packet";
        const uint8_t* message = packet.data() + 16;
        PeerMessage m;
        m.channel = wire::ReadU16(message + 8);
        m.type = wire::ReadU16(message + 10);
        m.id = wire::ReadI32(message + 12);
        m.body.assign(message + 16, packet.data() + packet.size());
        messages.push_back(std::move(m));
    }
    return messages;
}

// One more byte than a file or folder name may have, a path longer than a
// path may be, and the longest name that is taken.
const std::string LongName(256, 'n');
const std::string LongestName(255, 'n');
// 17 parts of 250 bytes with a slash each, and a last "f", make 17 * 251 + 1 = 4268 bytes. Every
// part is within the 255 bytes of a name, so the length of the whole path is all that is wrong
// with it. The parameter lists keep bare c_str() pointers to these strings, which is why they live
// at namespace scope.
const std::string LongPath = [] {
    std::string path;
    for (int i = 0; i < 17; ++i) {
        path += std::string(250, 'd') + "/";
    }
    return path + "f";
}();

// Each test gets a scratch folder, an observer, a client and a running server program of its own.
// Tests act through the client's operations or through FromPeer, then wait for recorded calls,
// since the server answers asynchronously.
class SampleServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Made before the server starts, so "inbox" appears in every expected listing, and tests
        // can use it as an existing folder for a disk.
        std::filesystem::create_directories(inbox);
        client->StartServer(
            test_support::CommandLineOf(test_support::TestProgramPath("mrdp-sample-server"), {"--inbox", Utf8(inbox)})
                .c_str(),
            false);
        // Packets from the peer are dropped while no server program is up, so a test must not send
        // any before onStart. If this fails, gtest skips the test body.
        ASSERT_TRUE(WaitForCalls(ObserverCall::Start, 1));
    }

    // A message of the remote server program, as the peer's client relays it.
    void FromPeer(uint16_t channel, uint16_t type, const std::vector<uint8_t>& body = {}, int32_t id = 0) {
        // The id is patched into bytes 12 to 15 of the finished message, because the body helper
        // does not take one.
        std::vector<uint8_t> message = test_support::PipeMessage(channel, type, body);
        wire::WriteI32(message.data() + 12, id);
        // Compressed as a peer's client does once it is longer than one packet.
        for (const std::vector<uint8_t>& packet : test_support::PacketsOfMessage(message, message.size() > 1120)) {
            client->RecvPacket(-1, reinterpret_cast<const char*>(packet.data()));
        }
    }

    // The conditions see the calls under the observer's lock, so they look
    // only at what they are given.
    bool WaitForLog(const std::string& text) {
        // Searches the calls recorded so far as well as new ones, for a part of a log text. A text
        // that was logged earlier in the same test therefore satisfies the wait at once.
        return observer.WaitFor([&](const RecordingObserver::Calls& calls) {
            return std::any_of(calls.begin(), calls.end(), [&](const RecordedCall& c) {
                return c.call == ObserverCall::Log &&
                       std::string(c.bytes.begin(), c.bytes.end()).find(text) != std::string::npos;
            });
        });
    }

    bool WaitForCalls(ObserverCall call, size_t count) {
        // The count is a total since the client was created, not a number of further calls: a test
        // that has had one reply waits for the next with 2.
        return observer.WaitFor([&](const RecordingObserver::Calls& calls) {
            return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [&](const RecordedCall& c) {
                       return c.call == call;
                   })) >= count;
        });
    }

    // Counts onSendData calls, that is packets. It equals the number of messages as long as each
    // message is short enough for one packet, which PeerMessages relies on too.
    bool WaitForPeerMessages(size_t count) { return WaitForCalls(ObserverCall::SendData, count); }

    // Sends a share of the given files, each announced with its own size
    // and checksum unless a test overrides them.
    struct File {
        std::string name;
        std::string data;
        // Kept apart from data.size(), so that a test can announce a size which the data does not
        // have.
        uint64_t announcedSize;
        uint32_t checksum;
    };
    // The count and total that ShareBegin announces, unless a test lies.
    struct Announced {
        // Left empty, the true number of files is announced.
        std::optional<uint32_t> files;
        std::optional<uint64_t> bytes;
    };
    void SendShare(const std::string& name, const std::vector<File>& files, Announced announced = {}) {
        uint64_t total = 0;
        for (const File& file : files) {
            total += file.data.size();
        }
        FromPeer(sample_share::Channel, ShareBegin,
                 Body()
                     .Text(name)
                     .Text("/far/away")
                     .U32(announced.files.value_or(static_cast<uint32_t>(files.size())))
                     .U64(announced.bytes.value_or(total))
                     .bytes);
        // Each file is FileBegin, one FileData with all of its data, and FileEnd. An empty file
        // still sends its FileData, with an empty body.
        for (const File& file : files) {
            FromPeer(sample_share::Channel, FileBegin, Body().Text(file.name).U64(file.announcedSize).bytes);
            FromPeer(sample_share::Channel, FileData, Body().Raw(file.data).bytes);
            FromPeer(sample_share::Channel, FileEnd, Body().U32(file.checksum).bytes);
        }
        // The end of the share makes the server settle it: it either announces the share to the
        // host or logs how many files arrived intact, and tests wait for one of the two.
        FromPeer(sample_share::Channel, ShareEnd);
    }

    // Size and checksum both match the data, so a test that changes one field, or picks a bad
    // name, has exactly that one thing wrong.
    static File Intact(const std::string& name, const std::string& data) {
        return {name, data, data.size(), Crc(data)};
    }

    // The server handles its input in order: once a later request is
    // answered, every earlier message has been dealt with.
    void Sync() {
        // Taken before the request goes out. Counted afterwards, a fast reply could already be
        // included, and the wait would be for one that never comes.
        const size_t before = observer.CallsOf(ObserverCall::AfterDestoryDisk).size();
        // The name need not exist: the reply is what counts, whatever its result. Use this before
        // checking that something did not happen. The ASSERT below leaves this helper, not the
        // test that called it.
        client->DestoryDisk("sync");
        ASSERT_TRUE(WaitForCalls(ObserverCall::AfterDestoryDisk, before + 1));
    }

    std::vector<std::string> LogTexts() {
        std::vector<std::string> texts;
        for (const RecordedCall& call : observer.CallsOf(ObserverCall::Log)) {
            texts.emplace_back(call.bytes.begin(), call.bytes.end());
        }
        return texts;
    }

    // Looks at the logs as they are now and does not wait. Wait first for a text that is logged
    // later than the one counted, or the count may come too early.
    size_t CountLogs(const std::string& text) {
        const std::vector<std::string> texts = LogTexts();
        return static_cast<size_t>(std::count_if(texts.begin(), texts.end(), [&](const std::string& t) {
            return t.find(text) != std::string::npos;
        }));
    }

    // Every file and folder below the scratch folder, '/' between the parts.
    std::vector<std::string> Entries() {
        std::vector<std::string> found;
        // Folders are listed as well as files, so a folder left behind by a refused name shows up
        // too. Nothing is filtered out.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.Path())) {
            const std::u8string text = entry.path().lexically_relative(scratch.Path()).generic_u8string();
            found.emplace_back(text.begin(), text.end());
        }
        // The iteration order of a directory is unspecified; sorting lets tests compare with a
        // fixed list, which they must write in sorted order.
        std::sort(found.begin(), found.end());
        return found;
    }

    // The order of the members matters: inbox is derived from scratch, and client holds a pointer
    // to observer. Destruction runs in reverse, so the observer is still there while the client
    // goes.
    test_support::TempFile scratch{"sample-server"};
    std::filesystem::path inbox = std::filesystem::path(scratch.Path()) / "inbox";
    RecordingObserver observer;
    test_support::ClientUnderTest client{&observer};
};

TEST_F(SampleServerTest, DiskRepliesCarryTheNameAndAResultThatMeansSomething) {
    const std::string folder = Utf8(inbox);
    const std::string missing = Utf8(inbox / "missing");
    // The steps build on each other and cannot be reordered: the second "D" fails because the
    // first exists, and the second destroy fails because the first one removed it.
    const struct {
        bool create;
        const char* name;
        std::string folder;
        int result;
    } steps[] = {
        {true, "D", folder, 0},   // made
        {true, "D", folder, 2},   // the name is taken
        {true, "E", missing, 1},  // no such folder
        {false, "D", "", 0},      // destroyed
        {false, "D", "", 3},      // no such disk any more
    };
    size_t creates = 0;
    size_t destroys = 0;
    for (const auto& step : steps) {
        const ObserverCall reply =
            step.create ? ObserverCall::AfterCreateDisk : ObserverCall::AfterDestoryDisk;
        // Creates and destroys are counted apart because their replies are recorded as different
        // calls. The three creates use indexes 0 to 2, the two destroys 0 and 1.
        const size_t index = step.create ? creates++ : destroys++;
        // The return value 0 says that the request was taken, not that it succeeded. It is 0 even
        // for the steps whose reply brings 1, 2 or 3.
        EXPECT_EQ(
            step.create ? client->CreateDisk(step.name, step.folder.c_str()) : client->DestoryDisk(step.name),
            0);
        ASSERT_TRUE(WaitForCalls(reply, index + 1)) << step.name;
        const RecordedCall call = observer.CallsOf(reply)[index];
        EXPECT_EQ(call.strings, std::vector<std::string>{step.name});
        EXPECT_EQ(call.result, step.result) << step.name << " " << (step.create ? "create" : "destroy");
    }
}

TEST_F(SampleServerTest, DestoryDisksIsAnsweredAndTellsTheRemoteSide) {
    client->DestoryDisks("all");
    // The answer to the host and the notice to the peer are separate observer calls, so each has a
    // wait of its own.
    ASSERT_TRUE(WaitForCalls(ObserverCall::AfterDestoryDisks, 1));
    ASSERT_TRUE(WaitForPeerMessages(1));
    const PeerMessage notice = PeerMessages(observer)[0];
    EXPECT_EQ(notice.channel, sample_share::Channel);
    EXPECT_EQ(notice.type, AllSharesRemoved);
}

TEST_F(SampleServerTest, RequestWhoseStringLiesOutsideTheMessageIsABadRequest) {
    // MsgCreateDisk with the folder's offset far behind the end, written as
    // the server's own client writes its requests: a peer cannot send one.
    std::vector<uint8_t> request = test_support::PipeMessage(
        0, 1, Body().U32(0).U32(1000).U32(2).U32(0).Raw(std::string("A\0", 2)).U32(0).bytes);
    // The four 32-bit fields are followed by "A", its zero and four more bytes, so a folder offset
    // of 1000 points outside the message while the name at offset 0 is intact.
    wire::WriteI32(request.data() + 12, 5);
    // Goes directly to the server program. Through RecvPacket the client would turn it back, as it
    // does with the forged requests further down.
    client.Send(request);
    ASSERT_TRUE(WaitForCalls(ObserverCall::AfterCreateDisk, 1));
    const RecordedCall call = observer.CallsOf(ObserverCall::AfterCreateDisk)[0];
    // The name was readable, so the reply still carries it. Result 4 sets a malformed request
    // apart from a missing folder (1) and a taken name (2).
    EXPECT_EQ(call.strings, std::vector<std::string>{"A"});
    EXPECT_EQ(call.result, 4);
}

TEST_F(SampleServerTest, IntactShareIsWrittenUnderTheInboxAnnouncedAndRemoved) {
    // The explicit length 6 keeps the leading zero byte; built from the literal alone, the string
    // would end there and be empty. The sizes 4 + 6 + 0 give the 10 bytes in the log text below.
    SendShare("photos", {Intact("a.txt", "abcd"), Intact("deep/er/b.bin", std::string("\0\1\2\3\4\5", 6)),
                         Intact("empty", "")});
    ASSERT_TRUE(WaitForCalls(ObserverCall::CreateRemoteDisk, 1));
    const std::filesystem::path share = inbox / "photos";
    // In order: the name of the share, the local folder that holds the copy, and the path that the
    // sender announced in ShareBegin.
    EXPECT_EQ(observer.CallsOf(ObserverCall::CreateRemoteDisk)[0].strings,
              (std::vector<std::string>{"photos", Utf8(share), "/far/away"}));
    const struct {
        const char* name;
        std::string data;
    } expected[] = {{"a.txt", "abcd"}, {"deep/er/b.bin", std::string("\0\1\2\3\4\5", 6)}, {"empty", ""}};
    for (const auto& file : expected) {
        std::ifstream in(share / file.name, std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Tells an empty file from a missing one: for "empty" the data would compare equal in both
        // cases.
        EXPECT_TRUE(in.is_open()) << file.name;
        EXPECT_EQ(data, file.data) << file.name;
    }
    EXPECT_TRUE(WaitForLog("share photos: 3/3 files, 10/10 bytes"));

    FromPeer(sample_share::Channel, ShareRemoved, Body().Text("photos").bytes);
    ASSERT_TRUE(WaitForCalls(ObserverCall::DestoryRemoteDisk, 1));
    EXPECT_EQ(observer.CallsOf(ObserverCall::DestoryRemoteDisk)[0].strings,
              (std::vector<std::string>{"photos", Utf8(share)}));
    // The notice reaches the host although the single share is already gone by now.
    FromPeer(sample_share::Channel, AllSharesRemoved);
    EXPECT_TRUE(WaitForCalls(ObserverCall::DestoryRemoteDisks, 1));
    EXPECT_TRUE(std::filesystem::exists(share / "a.txt")) << "the copy stays";
}

class HostileFileNameTest : public SampleServerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HostileFileNameTest, IsRefusedAndNothingLandsOutsideTheShare) {
    // The second file is good and comes after the refused one, which shows that a refusal costs
    // that file alone and the rest of the share is still received.
    SendShare("s", {Intact(GetParam(), "evil"), Intact("fine.txt", "good")});
    ASSERT_TRUE(WaitForLog("share s incomplete: 1 of 2 files arrived intact"));
    // The log quotes a long name only in part, so at most its first 100 bytes are looked for. An
    // empty name leaves the fixed text in front of it.
    EXPECT_TRUE(WaitForLog(std::string("refused the file name ") + std::string(GetParam()).substr(0, 100)));
    EXPECT_TRUE(observer.CallsOf(ObserverCall::CreateRemoteDisk).empty());
    // The listing starts two levels above the share's folder. A file written for "../escape.txt"
    // would show up as inbox/escape.txt, one for "../../escape.txt" as escape.txt. No "deep"
    // folder may remain from "deep/NUL" either, so the name has to be refused before its folders
    // are made.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"inbox", "inbox/s", "inbox/s/fine.txt"}));
}

// Names that leave the share, and names that Windows would take for
// something else; both platforms refuse them all, so that a share received
// on Linux can be passed on to Windows.
INSTANTIATE_TEST_SUITE_P(LeavingTheShare, HostileFileNameTest,
                         ::testing::Values("../escape.txt", "../../escape.txt", "a/../../escape.txt",
                                           "/tmp/escape.txt", "a\\..\\..\\escape.txt", "C:escape.txt",
                                           "./escape.txt", "a//escape.txt", ""));
// Windows reserves the device names in any letter case and also with an extension, and a colon
// there separates a file from a stream. "deep/NUL" and "CON/inside.txt" show that each part of a
// path is checked, not just the last.
INSTANTIATE_TEST_SUITE_P(WindowsDevicesAndStreams, HostileFileNameTest,
                         ::testing::Values("CON", "con.txt", "Nul", "PRN.tar.gz", "aux", "COM1", "com9.log",
                                           "LPT1", "lpt9.txt", "CON .txt", "deep/NUL", "CON/inside.txt",
                                           "file.txt:stream", "file.txt::$DATA"));
// Windows drops a dot or a space at the end of a name, so "trailing." would become another file,
// and it does not allow the other characters in names.
INSTANTIATE_TEST_SUITE_P(WindowsSpellings, HostileFileNameTest,
                         ::testing::Values("trailing.", "trailing ", "folder./file.txt", "a<b", "a>b", "a|b",
                                           "what?", "star*", "quote\"", "tab\tname"));
// Gives "Bytes256" and "Bytes4268". gtest wants unique test names of letters, digits and
// underscores, which the values themselves could not serve as in the case of the path.
std::string LongNameCase(const ::testing::TestParamInfo<const char*>& info) {
    return "Bytes" + std::to_string(std::strlen(info.param));
}

// The first value has one part that is too long, the second has short parts but is too long as a
// whole.
INSTANTIATE_TEST_SUITE_P(TooLong, HostileFileNameTest, ::testing::Values(LongName.c_str(), LongPath.c_str()),
                         LongNameCase);

// The counterpart of the refused names, so that the checks do not grow too strict: "COM10" and
// "com0.txt" lie on either side of COM1 to COM9, "x.con" has the device name as its extension, and
// the longest name sits exactly on the limit of 255 bytes.
class PortableFileNameTest : public SampleServerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PortableFileNameTest, IsWrittenAndTheShareAnnounced) {
    SendShare("s", {Intact(GetParam(), "kept")});
    // The host hears of a share once its files are in place, so the file can be read after this
    // wait.
    ASSERT_TRUE(WaitForCalls(ObserverCall::CreateRemoteDisk, 1)) << GetParam();
    // FromUtf8 is needed for the name with the bytes C3 BC. Its literal is split in two because
    // the hex escape would otherwise go on into the "be" of "ber".
    std::ifstream in(inbox / "s" / FromUtf8(GetParam()), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(data, "kept");
}

// Close to the refused names, but ordinary files on every system.
INSTANTIATE_TEST_SUITE_P(Names, PortableFileNameTest,
                         ::testing::Values("CONSOLE.txt", "COM10", "com0.txt", "LPT", "x.con", "a.b.c",
                                           "name with spaces.txt", ".hidden",
                                           "\xc3\xbc"
                                           "ber.txt",
                                           LongestName.c_str(), "deep/er/file"));

class HostileShareNameTest : public SampleServerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HostileShareNameTest, IsRefusedAndNothingIsWritten) {
    // The file itself is fine, so the name of the share is the one reason for a refusal.
    SendShare(GetParam(), {Intact("file.txt", "data")});
    ASSERT_TRUE(
        WaitForLog(std::string("refused a share with the name ") + std::string(GetParam()).substr(0, 100)));
    // The refusal is logged at ShareBegin, while the messages of the file are still on their way.
    // Their handling has to be over before the checks that nothing came of them.
    Sync();
    EXPECT_TRUE(observer.CallsOf(ObserverCall::CreateRemoteDisk).empty());
    // Not even an empty folder for the share is made.
    EXPECT_EQ(Entries(), std::vector<std::string>{"inbox"});
}

// A share name is a single folder name, so "a/b" is refused here, although a file name may have
// several parts.
INSTANTIATE_TEST_SUITE_P(Names, HostileShareNameTest,
                         ::testing::Values("..", "../up", "a/b", "", "C:x", "a\\b", "CON", "nul.txt",
                                           "share.", "share ", "s:stream"));
INSTANTIATE_TEST_SUITE_P(TooLong, HostileShareNameTest, ::testing::Values(LongName.c_str()), LongNameCase);

struct DamageCase {
    const char* name;
    uint64_t announcedSize;
    bool wrongChecksum;
};

void PrintTo(const DamageCase& damage, std::ostream* out) {
    *out << damage.name;
}

class DamagedFileTest : public SampleServerTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedFileTest, IsReportedAndTheShareIsNotAnnounced) {
    const std::string data = "twelve bytes";
    File file = Intact("f.bin", data);
    file.announcedSize = GetParam().announcedSize;
    if (GetParam().wrongChecksum) {
        // Flipping one bit is sure to give a different checksum. In this case the announced size
        // is the true 12, so the checksum alone decides.
        file.checksum ^= 1;
    }
    SendShare("s", {file});
    ASSERT_TRUE(WaitForLog("share s incomplete: 0 of 1 files arrived intact")) << GetParam().name;
    EXPECT_TRUE(WaitForLog("f.bin arrived damaged"));
    EXPECT_TRUE(observer.CallsOf(ObserverCall::CreateRemoteDisk).empty());
    // The share's folder stays although its one file is gone.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"inbox", "inbox/s"})) << "the damaged file is removed";
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedFileTest,
                         ::testing::Values(DamageCase{"WrongChecksum", 12, true},
                                           DamageCase{"BytesMissing", 13, false},
                                           DamageCase{"BytesTooMany", 11, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SampleServerTest, DataBeyondTheAnnouncedSizeIsRefusedAndNoOversizedFileRemains) {
    // 300 KB on the wire for a file announced with 10 bytes, then a good one.
    FromPeer(sample_share::Channel, ShareBegin, Body().Text("s").Text("/far/away").U32(2).U64(14).bytes);
    // Written out message by message because SendShare puts the data of a file into a single
    // FileData, and this test needs many. The announced total of 14 is 10 for this file and 4 for
    // the good one.
    FromPeer(sample_share::Channel, FileBegin, Body().Text("big.bin").U64(10).bytes);
    const std::string kilobyte(1024, 'x');
    // The very first kilobyte is already beyond the 10 announced bytes; the other 299 messages
    // check that the refusal is not logged again for each.
    for (int i = 0; i < 300; ++i) {
        FromPeer(sample_share::Channel, FileData, Body().Raw(kilobyte).bytes);
    }
    FromPeer(sample_share::Channel, FileEnd, Body().U32(0).bytes);
    // The good file arrives after the refused data, which shows that the server still follows the
    // messages and that the excess did not use up the 4 bytes left for this file.
    FromPeer(sample_share::Channel, FileBegin, Body().Text("good.txt").U64(4).bytes);
    FromPeer(sample_share::Channel, FileData, Body().Raw("good").bytes);
    FromPeer(sample_share::Channel, FileEnd, Body().U32(Crc("good")).bytes);
    FromPeer(sample_share::Channel, ShareEnd);
    ASSERT_TRUE(WaitForLog("share s incomplete: 1 of 2 files arrived intact"));
    // Counted after the final text of the share has been seen, so no further line about big.bin
    // can follow.
    EXPECT_EQ(CountLogs("refused data beyond the 10 bytes announced for big.bin"), 1u) << "one line, not 300";
    EXPECT_EQ(Entries(), (std::vector<std::string>{"inbox", "inbox/s", "inbox/s/good.txt"}));
}

struct BoundCase {
    const char* name;
    std::vector<std::pair<std::string, uint64_t>> files;  // name and announced size; data of that size
    uint32_t announcedFiles;
    uint64_t announcedBytes;
    const char* refusal;
    // The names of the files that must remain, in sorted order, because they are compared with the
    // sorted listing.
    std::vector<std::string> kept;
};

void PrintTo(const BoundCase& bound, std::ostream* out) {
    *out << bound.name;
}

// The limits are checked against what is still left of the announcement. With 4 bytes announced,
// file a of 4 bytes uses them up and b finds 0 left; a file of 8 bytes in a share of 4 is refused
// straight away.
class ShareBoundTest : public SampleServerTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(ShareBoundTest, ShareGetsNoMoreThanItsBeginAnnounced) {
    std::vector<File> files;
    for (const auto& [name, size] : GetParam().files) {
        // Size and checksum are right for each file, so the limits of the share are all that can
        // refuse it.
        files.push_back(Intact(name, std::string(size, 'b')));
    }
    SendShare("s", files, {GetParam().announcedFiles, GetParam().announcedBytes});
    // The counts in this text differ from row to row, so just its beginning is awaited. The
    // refusal comes before it, which makes the count below final.
    ASSERT_TRUE(WaitForLog("share s incomplete"));
    EXPECT_EQ(CountLogs(GetParam().refusal), 1u);
    std::vector<std::string> expected = {"inbox", "inbox/s"};
    for (const std::string& kept : GetParam().kept) {
        expected.push_back("inbox/s/" + kept);
    }
    EXPECT_EQ(Entries(), expected);
    EXPECT_TRUE(observer.CallsOf(ObserverCall::CreateRemoteDisk).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShareBoundTest,
    ::testing::Values(BoundCase{"MoreFilesThanAnnounced",
                                {{"a", 4}, {"b", 4}},
                                1,
                                8,
                                "refused b: the share announced only 1 files",
                                {"a"}},
                      BoundCase{"MoreBytesThanAnnounced",
                                {{"a", 4}, {"b", 4}},
                                2,
                                4,
                                "refused b: 4 bytes, but only 0 of the share's bytes are left",
                                {"a"}},
                      BoundCase{"OneFileLargerThanTheShare",
                                {{"a", 8}},
                                1,
                                4,
                                "refused a: 8 bytes, but only 4 of the share's bytes are left",
                                {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A name of a mebibyte where the sample takes at most 255 bytes. Each row
// puts it in another place; every log text stays short, and the server
// keeps its disks and received shares, so it did not have to start over.
struct HugeNameCase {
    const char* name;
    bool inShareName;
    // The text right before the quoted name; the test appends the first 100 bytes of the name to
    // it.
    const char* refusal;
};

void PrintTo(const HugeNameCase& huge, std::ostream* out) {
    *out << huge.name;
}

class HugeNameTest : public SampleServerTest, public ::testing::WithParamInterface<HugeNameCase> {};

TEST_P(HugeNameTest, GivesABoundedLogTextAndTheServerKeepsItsTables) {
    // The disk and the share are there to be found again at the end: a server program that had
    // started over would know neither.
    ASSERT_EQ(client->CreateDisk("D", Utf8(inbox).c_str()), 0);
    ASSERT_TRUE(WaitForCalls(ObserverCall::AfterCreateDisk, 1));
    SendShare("kept", {Intact("a.txt", "abcd")});
    ASSERT_TRUE(WaitForCalls(ObserverCall::CreateRemoteDisk, 1));

    const std::string huge(1024 * 1024, 'n');
    if (GetParam().inShareName) {
        // The huge name goes through FromPeer as a message far longer than one packet, so it
        // reaches the server compressed and in many packets.
        SendShare(huge, {Intact("f", "data")});
    } else {
        SendShare("s", {Intact(huge, "data")});
    }
    ASSERT_TRUE(WaitForLog(GetParam().refusal + std::string(100, 'n')));
    // Brings in the log texts of the remaining messages of the share, so the loop below sees them
    // too.
    Sync();
    for (const std::string& text : LogTexts()) {
        EXPECT_LT(text.size(), 1024u) << text.substr(0, 80);
    }
    // At least 200 bytes of the name directly before the dots: enough to recognise it, and far
    // below the limit of 1024 for the whole text.
    EXPECT_GE(CountLogs(std::string(200, 'n') + "..."), 1u) << "the quoted name is cut";

    ASSERT_EQ(client->CreateDisk("D", Utf8(inbox).c_str()), 0);
    ASSERT_TRUE(WaitForCalls(ObserverCall::AfterCreateDisk, 2));
    // Result 2 means that the name is taken, which the server can say only while it still has the
    // first disk.
    EXPECT_EQ(observer.CallsOf(ObserverCall::AfterCreateDisk)[1].result, 2) << "disk D is still there";
    // The host is told of the removal because the server still knows the share.
    FromPeer(sample_share::Channel, ShareRemoved, Body().Text("kept").bytes);
    ASSERT_TRUE(WaitForCalls(ObserverCall::DestoryRemoteDisk, 1)) << "share kept is still known";
    EXPECT_EQ(observer.CallsOf(ObserverCall::DestoryRemoteDisk)[0].strings[0], "kept");
    EXPECT_TRUE(observer.CallsOf(ObserverCall::Stop).empty()) << "the server program never ended";
}

INSTANTIATE_TEST_SUITE_P(Places, HugeNameTest,
                         ::testing::Values(HugeNameCase{"ShareName", true, "refused a share with the name "},
                                           HugeNameCase{"FileName", false, "refused the file name "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SampleServerTest, SharedFolderLeavesAsNamedFilesWithSizesAndChecksums) {
    const std::filesystem::path folder = std::filesystem::path(scratch.Path()) / "outgoing";
    // The files are written in the opposite order to the one expected on the wire, where one.txt
    // goes before sub/two.txt.
    std::filesystem::create_directories(folder / "sub");
    std::ofstream(folder / "sub" / "two.txt", std::ios::binary) << "second file";
    std::ofstream(folder / "one.txt", std::ios::binary) << "first";
    client->AddSharedDirectory("out", Utf8(folder).c_str());
    // ShareBegin, three messages per file, ShareEnd.
    ASSERT_TRUE(WaitForPeerMessages(8));
    const std::vector<PeerMessage> sent = PeerMessages(observer);
    std::vector<uint16_t> types;
    for (const PeerMessage& m : sent) {
        EXPECT_EQ(m.channel, sample_share::Channel);
        types.push_back(m.type);
    }
    EXPECT_EQ(types, (std::vector<uint16_t>{ShareBegin, FileBegin, FileData, FileEnd, FileBegin, FileData,
                                            FileEnd, ShareEnd}));
    // Two files with 5 + 11 = 16 bytes. The second text is the local path of the folder, which the
    // other side hands to its host as the origin.
    EXPECT_EQ(sent[0].body, Body().Text("out").Text(Utf8(folder)).U32(2).U64(16).bytes);
    EXPECT_EQ(sent[1].body, Body().Text("one.txt").U64(5).bytes);
    EXPECT_EQ(sent[2].body, Body().Raw("first").bytes);
    EXPECT_EQ(sent[3].body, Body().U32(Crc("first")).bytes);
    EXPECT_EQ(sent[4].body, Body().Text("sub/two.txt").U64(11).bytes) << "'/' between the parts everywhere";
    EXPECT_EQ(sent[6].body, Body().U32(Crc("second file")).bytes);

    client->RemoveSharedDirectory("out", "");
    // The ninth message in total: eight for the share and one for its removal.
    ASSERT_TRUE(WaitForPeerMessages(9));
    EXPECT_EQ(PeerMessages(observer)[8].type, ShareRemoved);
    EXPECT_EQ(PeerMessages(observer)[8].body, Body().Text("out").bytes);
}

TEST_F(SampleServerTest, SharingAMissingFolderSendsNothing) {
    client->AddSharedDirectory("gone", Utf8(inbox / "missing").c_str());
    ASSERT_TRUE(WaitForLog("cannot share gone: no folder"));
    // The failed request left no entry behind, so the removal finds no share and has nothing to
    // tell the peer.
    client->RemoveSharedDirectory("gone", "");
    ASSERT_TRUE(WaitForLog("no share named gone"));
    // Both requests have been dealt with by now, as their log texts show, so a packet would
    // already have been recorded.
    EXPECT_TRUE(observer.Packets().empty());
}

TEST_F(SampleServerTest, PeerPingIsAnsweredWithTheSameIdAndBody) {
    const std::vector<uint8_t> body = Body().U64(0x1122334455667788ULL).bytes;
    FromPeer(0, 8, body, 77);
    ASSERT_TRUE(WaitForPeerMessages(1));
    const PeerMessage reply = PeerMessages(observer)[0];
    EXPECT_EQ(reply.channel, 0);
    // A reply has the type of its request with the bit 0x8000 set: 8 becomes 0x8008.
    EXPECT_EQ(reply.type, 0x8008);
    EXPECT_EQ(reply.id, 77);
    EXPECT_EQ(reply.body, body);
}

// Requests and replies between a client and its own server program, forged
// by the peer: none reaches the server program, so no folder leaves and no
// reply reaches the host, while the peer's ping after them is answered.
TEST_F(SampleServerTest, PeerCannotAskTheServerToShareAFolderOrForgeItsReplies) {
    const std::filesystem::path secret = std::filesystem::path(scratch.Path()) / "secret";
    std::filesystem::create_directories(secret);
    std::ofstream(secret / "shadow", std::ios::binary) << "root:hash";
    const std::string name = "loot";
    const std::string path = Utf8(secret);
    // Offsets count from the start of the strings: "loot" and its zero take bytes 0 to 4, so the
    // path begins at 5, and end lies just behind the zero of the path. The forged requests are
    // well formed on purpose, so that it is their origin that gets them refused and not a bad
    // offset.
    const int32_t pathAt = static_cast<int32_t>(name.size() + 1);
    const int32_t end = pathAt + static_cast<int32_t>(path.size() + 1);
    FromPeer(0, 9, Body().U32(0).U32(0).U32(0).U32(pathAt).U32(end).String(name).String(path).bytes, 1);
    FromPeer(0, 1, Body().U32(0).U32(pathAt).U32(end).U32(0).String(name).String(path).bytes, 2);
    // The reply to a disk request (type 1 with the bit 0x8000). Passed on, it would reach the host
    // as an afterCreateDisk that nobody asked for.
    FromPeer(0, 0x8001, Body().U32(0).U32(0).U32(0).U32(0).String(name).bytes, 3);

    FromPeer(0, 8, Body().U64(42).bytes, 4);
    // The server answers in order, so the reply comes after whatever the
    // forged requests would have made it send.
    ASSERT_TRUE(WaitForPeerMessages(1));
    const std::vector<PeerMessage> sent = PeerMessages(observer);
    // An ASSERT, because the lines below index the first message. A leaked folder would have added
    // its own messages ahead of the ping's reply.
    ASSERT_EQ(sent.size(), 1u) << "nothing of the folder left";
    EXPECT_EQ(sent[0].type, 0x8008);
    EXPECT_EQ(sent[0].id, 4);
    EXPECT_TRUE(observer.CallsOf(ObserverCall::AfterCreateDisk).empty());
    // The log gives the type in hexadecimal, so 0x8001 appears as "8001". The text comes from the
    // client, which shows that the messages were stopped before the server program.
    for (const char* type : {"9", "1", "8001"}) {
        EXPECT_TRUE(WaitForLog(std::string("[MirelRdpClient] recv, type ") + type +
                               " on channel 0 is not the peer's"))
            << type;
    }
}

TEST_F(SampleServerTest, PingControlCodeSendsAPingWhoseReplyGivesTheRoundTrip) {
    client->SendControlCode(1);
    // The client's own copy of the code to the peer, then the server's ping.
    ASSERT_TRUE(WaitForPeerMessages(2));
    const std::vector<PeerMessage> sent = PeerMessages(observer);
    EXPECT_EQ(sent[0].type, 7);
    // An ASSERT, because the id and body of this message are sent back below as the reply, and any
    // other message would make that meaningless.
    ASSERT_EQ(sent[1].type, 8);
    EXPECT_EQ(sent[1].id, 1);
    // Plays the remote server program: a ping's reply returns the same id and body.
    FromPeer(0, 0x8008, sent[1].body, sent[1].id);
    // The measured time differs from run to run, so the text is matched up to the number.
    EXPECT_TRUE(WaitForLog("[sample_server] ping 1 round trip "));
}

TEST_F(SampleServerTest, OtherControlCodesAreOnlyLogged) {
    client->SendControlCode(9);
    ASSERT_TRUE(WaitForLog("control code 9: nothing to do"));
    // Checked after the log text, when the server is done with the code; a ping in answer to it
    // would be a second packet.
    EXPECT_EQ(observer.Packets().size(), 1u) << "only the client's own copy of the code";
}

}  // namespace
}  // namespace mirel_rdp
