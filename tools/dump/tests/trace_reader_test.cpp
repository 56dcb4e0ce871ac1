// The trace reader: what it hands out for good files however the reads are
// cut, where and why it stops on files that are not traces, and following a
// file that is still being written.
#include "tools/dump/decode/trace_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

TraceReader Reader;  // 1 MiB of buffer: not for the stack

Bytes Header() {
    return {0xE8, 0x7A, 0xBE, 0x38, 0x65, 0x05, 0x00};
}

void AddRecord(Bytes* file, ULONG time, size_t length, BYTE fill = 0x3F) {
    for (int i = 0; i < 4; i++) file->push_back(static_cast<BYTE>(time >> (8 * i)));
    file->push_back(0x65);
    file->push_back(0x4F);
    file->push_back(static_cast<BYTE>(length));
    for (size_t i = 0; i < length; i++) file->push_back(static_cast<BYTE>(fill + i));
}

struct Outcome {
    std::vector<TraceView> records;
    TraceReadResult last;
};

Outcome ReadAll(const Bytes& file, size_t chunk) {
    OpenTraceMemory(&Reader, file.data(), file.size(), chunk);
    Outcome out;
    TraceView view;
    while ((out.last = NextTraceRecord(&Reader, &view)) == TRACE_RECORD)
        out.records.push_back(view);
    return out;
}

TEST(TraceReader, GoodFileReadsTheSameThroughAnyBlockSize) {
    Bytes file = Header();
    for (ULONG i = 0; i < 300; i++) AddRecord(&file, 1000 + i * 13, 1 + i % 18);
    for (size_t chunk : {size_t{1}, size_t{6}, size_t{7}, size_t{25}, size_t{4096}, size_t{0}}) {
        OpenTraceMemory(&Reader, file.data(), file.size(), chunk);
        TraceView view;
        ASSERT_EQ(NextTraceRecord(&Reader, &view), TRACE_RECORD) << chunk;
        EXPECT_EQ(view.kind, TRACE_KIND_HEADER);
        EXPECT_EQ(view.time, 0x38BE7AE8u);  // 2000-03-02 14:30:00
        uint64_t offset = 7;
        for (ULONG i = 0; i < 300; i++) {
            ASSERT_EQ(NextTraceRecord(&Reader, &view), TRACE_RECORD) << chunk << " " << i;
            EXPECT_EQ(view.offset, offset);
            EXPECT_EQ(view.kind, TRACE_KIND_PACKET);
            EXPECT_EQ(view.time, 1000 + i * 13);
            ASSERT_EQ(view.length, 1 + i % 18);
            EXPECT_EQ(view.payload[0], 0x3F);
            EXPECT_EQ(view.payload[view.length - 1], 0x3F + view.length - 1);
            offset += 7 + view.length;
        }
        EXPECT_EQ(NextTraceRecord(&Reader, &view), TRACE_END) << chunk;
    }
}

TEST(TraceReader, HeaderOnlyIsAnEmptyRecording) {
    const Outcome out = ReadAll(Header(), 0);
    ASSERT_EQ(out.records.size(), 1u);
    EXPECT_EQ(out.last, TRACE_END);
}

TEST(TraceReader, FilesThatAreNotTracesStopAtTheFirstBadByte) {
    struct Case {
        const char* name;
        Bytes file;
        size_t recordsBefore;
        uint64_t offset;  // of the wrong byte; of the record for a file that ends in it
        const char* problem;
    };
    Bytes twoRecords = Header();
    AddRecord(&twoRecords, 5, 18);
    AddRecord(&twoRecords, 9, 3);
    auto with = [&](size_t at, BYTE value) {
        Bytes b = twoRecords;
        b[at] = value;
        return b;
    };
    Bytes truncated = twoRecords;
    truncated.resize(truncated.size() - 2);
    Bytes cutHead = twoRecords;
    cutHead.resize(7 + 25 + 5);
    Bytes random;
    std::srand(3);
    for (int i = 0; i < 4096; i++) random.push_back(static_cast<BYTE>(std::rand()));
    random[4] = 0x00;  // whatever else, not the tag
    const Case cases[] = {
        {"empty", {}, 0, 0, "the file is empty, expected a 7-byte header record"},
        {"cut in the header",
         {0xE8, 0x7A, 0xBE},
         0,
         0,
         "the file ends 3 bytes into the 7-byte header record"},
        {"truncated record", truncated, 2, 32,
         "the file ends 8 bytes into a 10-byte record, expected 2 more"},
        {"cut in a record head", cutHead, 2, 32,
         "the file ends 5 bytes into a record, expected a 7-byte head"},
        {"random bytes", random, 0, 4, "tag 0x00, expected 0x65"},
        {"packet first", with(5, 0x4F), 0, 5, "kind 0x4F, expected 0x05 (header record)"},
        {"header with a length", with(6, 2), 0, 6, "length 2, expected 0 in the header record"},
        {"second header", with(7 + 5, 0x05), 1, 12, "kind 0x05, expected 0x4F (packet record)"},
        {"bad tag later", with(7 + 25 + 4, 0x66), 2, 36, "tag 0x66, expected 0x65"},
        {"length 0", with(7 + 6, 0), 1, 13, "length 0, expected 1 to 18"},
        {"length 19", with(7 + 6, 19), 1, 13, "length 19, expected 1 to 18"},
    };
    for (const Case& c : cases) {
        for (size_t chunk : {size_t{0}, size_t{3}}) {
            const Outcome out = ReadAll(c.file, chunk);
            EXPECT_EQ(out.last, TRACE_BAD) << c.name;
            EXPECT_EQ(out.records.size(), c.recordsBefore) << c.name;
            EXPECT_EQ(Reader.problemOffset, c.offset) << c.name;
            EXPECT_STREQ(Reader.problem, c.problem) << c.name;
        }
    }
}

class FollowedFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/trace_reader_testXXXXXX";
        writer = mkstemp(name);
        ASSERT_GE(writer, 0);
        path = name;
        reader = open(name, O_RDONLY);
        ASSERT_GE(reader, 0);
        OpenTraceReader(&Reader, reader, true, name);
    }
    void TearDown() override {
        close(writer);
        close(reader);
        unlink(path.c_str());
    }
    void Append(const Bytes& bytes, size_t from, size_t to) {
        ASSERT_EQ(write(writer, bytes.data() + from, to - from), static_cast<ssize_t>(to - from));
    }
    int writer = -1, reader = -1;
    std::string path;
};

TEST_F(FollowedFile, WaitsAtEveryCutAndNeverCallsItAnError) {
    Bytes file = Header();
    AddRecord(&file, 40, 18);
    AddRecord(&file, 53, 18);
    TraceView view;
    EXPECT_EQ(NextTraceRecord(&Reader, &view), TRACE_WAIT);  // not even a header yet
    Append(file, 0, 3);
    EXPECT_EQ(NextTraceRecord(&Reader, &view), TRACE_WAIT);
    Append(file, 3, 7 + 10);  // header and part of a record
    ASSERT_EQ(NextTraceRecord(&Reader, &view), TRACE_RECORD);
    EXPECT_EQ(view.kind, TRACE_KIND_HEADER);
    EXPECT_EQ(NextTraceRecord(&Reader, &view), TRACE_WAIT);
    Append(file, 17, file.size() - 1);
    ASSERT_EQ(NextTraceRecord(&Reader, &view), TRACE_RECORD);
    EXPECT_EQ(view.time, 40u);
    EXPECT_EQ(NextTraceRecord(&Reader, &view), TRACE_WAIT);
    Append(file, file.size() - 1, file.size());
    ASSERT_EQ(NextTraceRecord(&Reader, &view), TRACE_RECORD);
    EXPECT_EQ(view.time, 53u);
    EXPECT_EQ(NextTraceRecord(&Reader, &view), TRACE_WAIT);

    // A new recording replaces the file: start again from its header.
    ASSERT_EQ(ftruncate(writer, 0), 0);
    ASSERT_EQ(lseek(writer, 0, SEEK_SET), 0);
    EXPECT_EQ(NextTraceRecord(&Reader, &view), TRACE_RESTART);
    Append(file, 0, 7 + 25);
    ASSERT_EQ(NextTraceRecord(&Reader, &view), TRACE_RECORD);
    EXPECT_EQ(view.kind, TRACE_KIND_HEADER);
    ASSERT_EQ(NextTraceRecord(&Reader, &view), TRACE_RECORD);
    EXPECT_EQ(view.offset, 7u);
}

// A new recording in the file's place, however it came, is read from its
// start: truncated in place and written past the old end, a header of the
// same size as all that was read, another file renamed onto the name; and
// written before the reader came to the old end, so that its next read
// goes on at the old end with nothing to wait for.
TEST_F(FollowedFile, ANewRecordingOfAnySizeStartsOver) {
    enum How { IN_PLACE, RENAMED };
    struct Case {
        const char* name;
        size_t oldRecords, newRecords;
        How how;
        bool sameSecond;  // the same header: only the bytes read last tell
        bool waited;      // the reader had come to the old end first
    };
    const Case cases[] = {
        {"longer, in place", 2, 5, IN_PLACE, false, true},
        {"header of the same size, in place", 0, 0, IN_PLACE, false, true},
        {"same size, in place", 2, 2, IN_PLACE, false, true},
        {"longer, renamed onto the name", 2, 5, RENAMED, false, true},
        {"shorter, renamed onto the name", 2, 0, RENAMED, false, true},
        {"longer, same second, in place", 2, 5, IN_PLACE, true, true},
        {"longer, before the old end was reached", 2, 5, IN_PLACE, false, false},
        {"longer, same second, before the old end was reached", 2, 5, IN_PLACE, true, false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(ftruncate(writer, 0), 0);
        ASSERT_EQ(lseek(writer, 0, SEEK_SET), 0);
        ASSERT_EQ(lseek(reader, 0, SEEK_SET), 0);
        OpenTraceReader(&Reader, reader, true, path.c_str());
        Bytes old = Header();
        for (size_t i = 0; i < c.oldRecords; i++) AddRecord(&old, 10 + i, 18);
        Append(old, 0, old.size());
        TraceView view;
        for (size_t i = 0; i <= c.oldRecords; i++)
            ASSERT_EQ(NextTraceRecord(&Reader, &view), TRACE_RECORD) << c.name;
        if (c.waited) {
            ASSERT_EQ(NextTraceRecord(&Reader, &view), TRACE_WAIT) << c.name;
        }

        Bytes next = Header();
        if (!c.sameSecond) next[0] += 1;  // started a second later
        for (size_t i = 0; i < c.newRecords; i++) AddRecord(&next, 500 + i, 18);
        if (c.how == IN_PLACE) {
            ASSERT_EQ(ftruncate(writer, 0), 0);
            ASSERT_EQ(pwrite(writer, next.data(), next.size(), 0),
                      static_cast<ssize_t>(next.size()));
        } else {
            const std::string other = path + ".new";
            const int fd = open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, next.data(), next.size()), static_cast<ssize_t>(next.size()));
            close(fd);
            ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
            // The writer follows the new file from here on.
            close(writer);
            writer = open(path.c_str(), O_WRONLY);
            ASSERT_GE(writer, 0);
        }
        EXPECT_EQ(NextTraceRecord(&Reader, &view), TRACE_RESTART) << c.name;
        ASSERT_EQ(NextTraceRecord(&Reader, &view), TRACE_RECORD) << c.name;
        EXPECT_EQ(view.kind, TRACE_KIND_HEADER);
        EXPECT_EQ(view.time, c.sameSecond ? 0x38BE7AE8u : 0x38BE7AE9u) << c.name;
        for (size_t i = 0; i < c.newRecords; i++) {
            ASSERT_EQ(NextTraceRecord(&Reader, &view), TRACE_RECORD) << c.name;
            EXPECT_EQ(view.time, 500 + i) << c.name;
        }
        EXPECT_EQ(NextTraceRecord(&Reader, &view), TRACE_WAIT) << c.name;
    }
}

TEST_F(FollowedFile, JunkIsStillAnError) {
    const Bytes junk = {1, 2, 3, 4, 5, 6, 7, 8};
    Append(junk, 0, junk.size());
    TraceView view;
    EXPECT_EQ(NextTraceRecord(&Reader, &view), TRACE_BAD);
    EXPECT_STREQ(Reader.problem, "tag 0x05, expected 0x65");
}

}  // namespace
