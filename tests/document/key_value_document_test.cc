#include "document/key_value_document.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;
using pairs = std::vector<std::pair<std::string, std::string>>;

// Copies each key and value into strings of its own, so the result may outlive the list. Order and
// duplicate keys are kept, which lets a comparison notice a pair that was moved, merged or
// dropped.
pairs as_pairs(const key_value_list& list) {
  pairs result;
  for (const key_value_pair& pair : list) result.emplace_back(pair.key, pair.value);
  return result;
}

TEST(ParseKeyValues, Lines) {
  struct row {
    std::string bytes;
    pairs expected;
  };
  // A line without a colon is skipped, the key is all that stands before the first colon, and one
  // byte after that colon is dropped whatever it is. So "k:xy" gives "y", "k:  v" keeps its second
  // blank, and the later colon in "Path: C:\dir" stays in the value. Keys aren't trimmed, and a
  // byte order mark stays part of the first key. The last row needs the s suffix, since a plain
  // literal would be cut at its first NUL.
  const row rows[] = {
      {"", {}},
      {"no colon here\n\n", {}},
      {"A: 1\nB: 2\nA: 3\n", {{"A", "1"}, {"B", "2"}, {"A", "3"}}},
      {"k: \n", {{"k", ""}}},
      {"k:xy\n", {{"k", "y"}}},
      {"k:\txy\n", {{"k", "xy"}}},
      {"k:  v\n", {{"k", " v"}}},
      {"Path: C:\\dir\n", {{"Path", "C:\\dir"}}},
      {" Zoom : 5\n", {{" Zoom ", "5"}}},
      {": v\n", {{"", "v"}}},
      {"\xEF\xBB\xBFZoom: 1\n", {{"\xEF\xBB\xBFZoom", "1"}}},
      // A colon as the last byte of its line: no gap byte, empty value.
      {"k:\nj:", {{"k", ""}, {"j", ""}}},
      {"k:\r\n", {{"k", ""}}},
      {"a: 1\r\nb: 2\r\n", {{"a", "1"}, {"b", "2"}}},
      {"a: 1\nb: 2", {{"a", "1"}, {"b", "2"}}},
      {"a: 1\r\nb: 2", {{"a", "1"}, {"b", "2"}}},
      // Only a CR directly before LF belongs to the line end.
      {"a: x\ry\r\n", {{"a", "x\ry"}}},
      {"a: 1\r\r\n", {{"a", "1\r"}}},
      {"a: 1\n\rb: 2\n", {{"a", "1"}, {"\rb", "2"}}},
      {"a: 1\r", {{"a", "1\r"}}},
      {"junk\n\nA: 1\nmore junk\r\nB: 2\n\n", {{"A", "1"}, {"B", "2"}}},
      {"k\0ey: v\0\xFF\x80w\n"s, {{"k\0ey"s, "v\0\xFF\x80w"s}}},
  };
  for (const row& r : rows) {
    // PrintToString escapes control bytes, so a failing row can be told from its neighbours even
    // where they differ only in CR, LF or NUL.
    EXPECT_EQ(r.expected, as_pairs(parse_key_values(r.bytes)))
        << testing::PrintToString(r.bytes);
  }
}

TEST(ParseKeyValues, CrLfAndLfGiveEqualLists) {
  const std::string lf = "ImageWidth: 640\nRe: -0.75\nColorMethod: 0\n";
  std::string crlf;
  // The text holds no CR of its own, so each LF becomes exactly one CR LF and all other bytes stay
  // the same.
  for (const char c : lf) crlf += c == '\n' ? "\r\n" : std::string(1, c);
  EXPECT_EQ(as_pairs(parse_key_values(lf)), as_pairs(parse_key_values(crlf)));
}

TEST(KeyValueList, DuplicateKeysLookupAssignRender) {
  key_value_list list = parse_key_values("A: 1\nB: 2\nA: 3\n");
  EXPECT_EQ("1", lookup_value(list, "A"));
  EXPECT_EQ("2", lookup_value(list, "B"));
  EXPECT_EQ("", lookup_value(list, "a"));
  EXPECT_EQ("", lookup_value(list, "A "));
  EXPECT_EQ("", lookup_value(list, "Missing"));

  EXPECT_EQ(&list, &assign_value(list, "A", "x"));
  EXPECT_EQ("A: x\r\nB: 2\r\nA: 3\r\n", render_key_values(list));

  assign_value(assign_value(list, "C", "new"), "B", "");
  EXPECT_EQ((pairs{{"A", "x"}, {"B", ""}, {"A", "3"}, {"C", "new"}}),
            as_pairs(list));
  EXPECT_EQ("", lookup_value(list, "B"));
  // Not copied: the first pair's own value, an empty one told from none.
  EXPECT_EQ(&list[0].value, find_value(list, "A"));
  EXPECT_EQ(&list[1].value, find_value(list, "B"));
  EXPECT_EQ(nullptr, find_value(list, "Missing"));
}

TEST(KeyValueList, LookupIsByteExact) {
  const key_value_list list =
      parse_key_values(" Zoom : 5\n\xEF\xBB\xBFRe: 1\nk\0: z\n"s);
  // The key was stored with its blanks, and "Re" with the byte order mark in front, so the bare
  // names find nothing. The third key is the two bytes k and NUL, which is why "k" misses and
  // "k\0"s hits.
  EXPECT_EQ("", lookup_value(list, "Zoom"));
  EXPECT_EQ("5", lookup_value(list, " Zoom "));
  EXPECT_EQ("", lookup_value(list, "Re"));
  EXPECT_EQ("", lookup_value(list, "k"));
  EXPECT_EQ("z", lookup_value(list, "k\0"s));
}

TEST(RenderKeyValues, Bytes) {
  EXPECT_EQ("", render_key_values({}));
  // The gap byte is always written as a blank; lone CRs and NULs stay.
  EXPECT_EQ("k: y\r\n: v\r\na: x\ry\r\nn\0: \0\r\n"s,
            render_key_values(parse_key_values("k:xy\n:\tv\na: x\ry\nn\0: \0"s)));
}

// Gives each test its own directory, made before the test body and removed after it, so tests can
// reuse file names without meeting each other's files.
class DocumentFiles : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kvdoc-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, so the pattern has to be a
    // writable string. If it fails, the assertion ends SetUp and gtest skips the test body.
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    dir_ = pattern;
  }
  // Removal is recursive but doesn't follow symbolic links, so a link to a device or another file
  // is deleted as a link only.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Returns void because the ASSERT macros leave the function with a bare return. They end only
  // put, not the test that called it. The bytes must go out in a single write; a short count is a
  // failure.
  static void put(const std::string& file, const std::string& bytes) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_LE(0, fd) << file;
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
              write(fd, bytes.data(), bytes.size()));
    ASSERT_EQ(0, close(fd));
  }

  // Returns a value, so it can't use the ASSERT macros; a failed open is recorded and the checks
  // on fd then skip the reading and closing. The loop ends at the end of the file or at a read
  // error.
  static std::string get(const std::string& file) {
    std::string bytes;
    const int fd = open(file.c_str(), O_RDONLY);
    EXPECT_LE(0, fd) << file;
    char buffer[4096];
    for (ssize_t got; fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0;) {
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    if (fd >= 0) close(fd);
    return bytes;
  }

  // lstat looks at the entry itself, so a dangling symbolic link would still count as existing.
  static bool exists(const std::string& file) {
    struct stat status {};
    return lstat(file.c_str(), &status) == 0;
  }

  // Takes a plain function pointer, so a lambda passed here must capture nothing and gets its path
  // as the argument. Other exceptions than document_error go through to gtest and fail the test.
  // "no error" can't be mistaken for a real message, since those expected here start with "can't".
  static std::string error_of(void (*operation)(const std::string&),
                              const std::string& file) {
    try {
      operation(file);
    } catch (const document_error& error) {
      return error.what();
    }
    return "no error";
  }

  std::string dir_;
};

TEST_F(DocumentFiles, ReadWriteReadRoundTrip) {
  // One input gathers the awkward cases: a byte order mark, a line without a colon, a minus sign
  // in the gap position, a lone CR inside a value, a NUL in a key, and a last line that ends in CR
  // without LF. The s suffix covers both joined literals.
  const std::string input =
      "\xEF\xBB\xBFWidth: 640\r\njunk\nRe:-0.5\r\nPath: C:\\x\rz\nk\0: \xFF\n"
      "Last:  tail\r"s;
  put(path("in.wzr"), input);
  // "Re:-0.5" reads as "0.5", because the minus is the one byte dropped after the colon.
  const key_value_list first = read_key_values(path("in.wzr"));
  EXPECT_EQ((pairs{{"\xEF\xBB\xBFWidth", "640"},
                   {"Re", "0.5"},
                   {"Path", "C:\\x\rz"},
                   {"k\0"s, "\xFF"},
                   {"Last", " tail\r"}}),
            as_pairs(first));

  write_key_values(path("out.wzr"), first);
  // The output isn't the input: the junk line is gone, and each pair ends in CR LF. The last value
  // keeps its own CR, so that line ends in CR CR LF, and reading it again strips just the final CR
  // LF. That is why the second reading equals the first.
  EXPECT_EQ(
      "\xEF\xBB\xBFWidth: 640\r\nRe: 0.5\r\nPath: C:\\x\rz\r\nk\0: \xFF\r\n"
      "Last:  tail\r\r\n"s,
      get(path("out.wzr")));
  EXPECT_EQ(as_pairs(first), as_pairs(read_key_values(path("out.wzr"))));
}

TEST_F(DocumentFiles, EmptyFileIsAnEmptyList) {
  put(path("empty.wzs"), "");
  EXPECT_TRUE(read_key_values(path("empty.wzs")).empty());
}

TEST_F(DocumentFiles, ReadFailuresCarryTheSystemReason) {
  const auto read = [](const std::string& file) { read_key_values(file); };
  EXPECT_EQ("can't read " + path("missing.wzs") + ": No such file or directory",
            error_of(read, path("missing.wzs")));
  // A directory opens for reading; the failure comes from read().
  EXPECT_EQ("can't read " + dir_ + ": Is a directory", error_of(read, dir_));
}

// A run's documents come from regular files only: a named pipe without a
// writer is refused at once instead of waiting, a device is never read.
TEST_F(DocumentFiles, RegularReaderRefusesWhatIsNoRegularFile) {
  put(path("plain.wzr"), "Zoom: 1\r\n");
  ASSERT_EQ(0, mkfifo(path("pipe.wzr").c_str(), 0600));
  ASSERT_EQ(0, symlink("/dev/zero", path("zero.wzr").c_str()));
  // A relative target is resolved from the directory of the link, so this finds the plain.wzr
  // written above.
  ASSERT_EQ(0, symlink("plain.wzr", path("link.wzr").c_str()));
  // One byte more than the largest document, sparse: nothing is read.
  {
    const int fd = open(path("huge.wzr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_LE(0, fd);
    // Growing the file with ftruncate sets its size without writing data, so the size limit is
    // tested without filling the disk.
    ASSERT_EQ(0, ftruncate(fd, static_cast<off_t>(largest_document) + 1));
    close(fd);
  }
  const auto read = [](const std::string& file) { read_regular_key_values(file); };
  const struct {
    const char* name;
    std::string reason;
  } cases[] = {
      {"pipe.wzr", "not a regular file"},
      {"zero.wzr", "not a regular file"},
      {"missing.wzr", "No such file or directory"},
      {"huge.wzr", "larger than 1 GiB, more than any document of a run holds"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ("can't read " + path(c.name) + ": " + c.reason, error_of(read, path(c.name)))
        << c.name;
  }
  // A directory gets the system's reason and not the "not a regular file" of the pipe and the
  // device, so both readers give the same message for it.
  EXPECT_EQ("can't read " + dir_ + ": Is a directory", error_of(read, dir_));
  // A symbolic link to a regular file is read through.
  EXPECT_EQ((pairs{{"Zoom", "1"}}), as_pairs(read_regular_key_values(path("link.wzr"))));
}

TEST_F(DocumentFiles, LargeDocumentWithAVeryLongLine) {
  // About 100 MB: 50 MB in one value, the rest in a million short lines.
  const std::string long_value(50 * 1000 * 1000, 'x');
  std::string bytes = "Long: " + long_value + "\r\n";
  const std::size_t short_lines = 1000 * 1000;
  // The keys repeat after ten, Key0 to Key9, yet each line must stay a pair of its own. The last
  // index, 999999, gives Key9.
  for (std::size_t i = 0; i < short_lines; ++i) {
    bytes += "Key" + std::to_string(i % 10) + ": value of forty bytes..........\r\n";
  }
  put(path("large.wzr"), bytes);
  bytes.clear();
  const key_value_list list = read_key_values(path("large.wzr"));
  // Fatal on a wrong count, because front and back below need a list that isn't empty.
  ASSERT_EQ(1 + short_lines, list.size());
  EXPECT_EQ("Long", list.front().key);
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print two strings of 50 MB.
  EXPECT_TRUE(list.front().value == long_value);
  EXPECT_EQ("Key9", list.back().key);
  EXPECT_EQ("value of forty bytes..........", list.back().value);
}

// A layout made once and written after each change of the values it leaves
// open, as the tile loop does: every write must be the whole list as it then
// stands. The values change length, become empty, and cross the length from
// which values are written in place rather than copied.
TEST_F(DocumentFiles, LayoutWritesTheValuesAsTheyStandAtEachWrite) {
  const std::string long_text(5000, '7');
  key_value_list list = {{"A", "1"}, {"Seed", "5"}, {"Long", long_text},
                         {"Re", "-0.5"}, {"Im", long_text}, {"Z", ""}};
  // The numbers are positions in the list, counted from 0: Seed, Re and Im stay open, while A,
  // Long and Z keep the values they have now.
  document_layout layout = lay_out_document(list, {1, 3, 4});
  const std::vector<std::vector<std::string>> rounds = {
      {"5", "-0.5", long_text},
      {"-2147483648", "", "0.25"},
      {"", long_text + "1", ""},
      {"12", "3", "-" + long_text}};
  for (const std::vector<std::string>& values : rounds) {
    list[1].value = values[0];
    list[3].value = values[1];
    list[4].value = values[2];
    const std::string expected = "A: 1\r\nSeed: " + values[0] + "\r\nLong: " + long_text +
                                 "\r\nRe: " + values[1] + "\r\nIm: " + values[2] +
                                 "\r\nZ: \r\n";
    // The same file is written in each round, so a shorter round would also show bytes left over
    // from a longer one.
    write_key_values(path("tile.wzr"), list, layout);
    EXPECT_EQ(expected, get(path("tile.wzr"))) << values[0];
  }
  // A pair added after the layout was made is a misuse, not a silent drop.
  list.push_back({"New", "x"});
  // The list has seven pairs now, against the six the layout was made for.
  EXPECT_THROW(write_key_values(path("tile.wzr"), list, layout), std::logic_error);
}

TEST_F(DocumentFiles, WriteReplacesAnExistingDocument) {
  put(path("tile.wzs"), "Old: a longer document than the new one\r\n");
  // The new document is 6 bytes long, so writing over the old one without truncating it would
  // leave its tail behind.
  write_key_values(path("tile.wzs"), parse_key_values("A: 1\n"));
  EXPECT_EQ("A: 1\r\n", get(path("tile.wzs")));
  // An empty list still produces a file, of length zero; it doesn't delete the document.
  write_key_values(path("tile.wzs"), {});
  EXPECT_TRUE(exists(path("tile.wzs")));
  EXPECT_EQ("", get(path("tile.wzs")));
}

TEST_F(DocumentFiles, WriteFailsOnADirectoryAndLeavesIt) {
  const std::string target = path("tile.wzs");
  ASSERT_EQ(0, mkdir(target.c_str(), 0755));
  // The file inside shows that the failed write neither removes nor empties the directory,
  // although a write failing part way does remove its target.
  put(target + "/inside", "kept");
  const auto write = [](const std::string& file) {
    write_key_values(file, parse_key_values("A: 1\n"));
  };
  EXPECT_EQ("can't write " + target + ": Is a directory", error_of(write, target));
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_EQ("kept", get(target + "/inside"));
}

TEST_F(DocumentFiles, WriteFailsInAMissingDirectory) {
  const std::string target = path("absent/tile.wzs");
  const auto write = [](const std::string& file) {
    write_key_values(file, parse_key_values("A: 1\n"));
  };
  EXPECT_EQ("can't write " + target + ": No such file or directory",
            error_of(write, target));
  EXPECT_FALSE(exists(path("absent")));
}

TEST_F(DocumentFiles, WriteFailingPartWayLeavesNoFile) {
  // An older document stands at the path; it is truncated by the open and
  // then cut short by the file size limit, so nothing of it may remain.
  const std::string target = path("tile.wzr");
  put(target, "Old: document\r\n");
  // Renders to two lines of 4 + 3000 + 2 bytes, 6012 in all, well over the limit of 1000 set
  // below.
  const key_value_list list = parse_key_values(
      "Re: " + std::string(3000, '1') + "\nIm: " + std::string(3000, '2') + "\n");

  // The limit is set in a child so that this process keeps its own.
  int channel[2];
  ASSERT_EQ(0, pipe(channel));
  const pid_t child = fork();
  ASSERT_LE(0, child);
  if (child == 0) {
    close(channel[0]);
    // By default this signal would kill the child at the limit. Ignored, it lets the write fail
    // with "File too large", the error to be tested.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, 1000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    std::string message = "no error";
    try {
      write_key_values(target, list);
    } catch (const document_error& error) {
      message = error.what();
    }
    // The size limit applies to files and not to pipes, so the message still gets through.
    const bool sent = write(channel[1], message.data(), message.size()) ==
                      static_cast<ssize_t>(message.size());
    // _exit skips the exit handlers and the flushing of buffers copied from the parent, and the
    // child never reaches TearDown, which would delete the directory under the parent.
    _exit(sent ? 0 : 4);
  }
  // The parent must close its own writing end, or the loop below would never see the end of the
  // pipe and would wait forever.
  close(channel[1]);
  std::string message;
  char buffer[512];
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) {
    message.append(buffer, static_cast<std::size_t>(got));
  }
  close(channel[0]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  // Exit status 3 means that the limit couldn't be set, 4 that the message wasn't sent whole.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ("can't write " + target + ": File too large", message);
  EXPECT_FALSE(exists(target));
}

}  // namespace
