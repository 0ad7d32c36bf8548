// Writes a Wildcat! 3.0 directory for trying zkbuild:
//   OUT/MAKEWILD.DAT         data directory text "DATA\"
//   OUT/DATA/ALLUSERS.DAT    300 users (or --users N) in 1024-byte records
// Most users qualify; some have a first number the door cannot call back
// (blank-led, too short, missing), one in 97 repeats an earlier user and one
// in 131 shares an earlier user's first number under a new name. The same N
// always gives the same files.
//
// usage: make_demo_bbs [--users N] OUT
#include <getopt.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "tools/bbs_writer.h"

namespace {

constexpr std::uint16_t demo_record_size = 1024;
constexpr long default_user_count = 300;
// Names stay distinct while the generation number after them has at most
// five digits (26 users a generation): the longest is 25 characters, all the
// name field holds.
constexpr long max_user_count = 2000000;

constexpr const char* usage_line = "usage: make_demo_bbs [--users N] OUT";
constexpr const char* help_text =
    "usage: make_demo_bbs [--users N] OUT\n"
    "Writes a Wildcat! 3.0 directory for trying zkbuild: OUT/MAKEWILD.DAT naming\n"
    "the data directory DATA\\, and OUT/DATA/ALLUSERS.DAT with the users. Most users\n"
    "qualify; some have a first number the door cannot call back, and a few repeat\n"
    "an earlier user's name or first number. The same N always gives the same files.\n"
    "\n"
    "  -u, --users=N  N users (0 to 2000000; 300 when not given)\n"
    "  -h, --help     show this help and exit\n"
    "\n"
    "Exit status: 0 written, 1 the files could not be written, 2 a faulty command line.\n";

constexpr const char* first_names[] = {"JOHN",  "MARY",   "PETER", "SUSAN",  "DAVID",  "LINDA", "MICHAEL",
                                       "KAREN", "ROBERT", "NANCY", "JAMES",  "BETTY",  "GEORGE", "HELEN",
                                       "FRANK", "CAROL",  "EDWARD", "RUTH",  "WALTER", "JOAN"};
constexpr const char* last_names[] = {"SMITH",    "JOHNSON", "WILLIAMS", "BROWN",   "JONES",  "MILLER",
                                      "DAVIS",    "GARCIA",  "WILSON",   "ANDERSON", "TAYLOR", "THOMAS",
                                      "MOORE",    "MARTIN",  "JACKSON",  "THOMPSON", "WHITE",  "HARRIS",
                                      "CLARK",    "LEWIS",   "ROBINSON", "WALKER",  "YOUNG",  "ALLEN"};
constexpr const char* area_codes[] = {"503", "206", "415", "212", "312", "617", "713", "404"};

// A fixed sequence, so every demo directory is the same.
struct Sequence {
  std::uint32_t state = 19920301;
  std::uint32_t below(std::uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % n;
  }
};

std::string phone_number(Sequence& seq) {
  char text[16];
  std::snprintf(text, sizeof text, "%s-%03u-%04u", area_codes[seq.below(8)], 200 + seq.below(800),
                seq.below(10000));
  return text;
}

// ALLUSERS.DAT as it is written. A user that repeats an earlier one is read
// back from the file, so a board of millions needs no list of its users.
struct UserFile {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{nullptr, std::fclose};
  bool ok = true;
};

bbs_writer::User read_user(UserFile& out, long index) {
  std::vector<std::uint8_t> bytes(demo_record_size, 0);
  const long at = static_cast<long>(demo_record_size) * (index + 1);
  out.ok = out.ok && std::fseek(out.file.get(), at, SEEK_SET) == 0 &&
           std::fread(bytes.data(), 1, bytes.size(), out.file.get()) == bytes.size() &&
           std::fseek(out.file.get(), 0, SEEK_END) == 0;
  // Counted strings at the places the builder reads them.
  auto text = [&](std::size_t offset) {
    return std::string(reinterpret_cast<const char*>(&bytes[offset + 1]), bytes[offset]);
  };
  return {text(4), text(76), text(92)};
}

void write_user(UserFile& out, const bbs_writer::User& u) {
  const std::vector<std::uint8_t> r = bbs_writer::user_record(demo_record_size, u);
  out.ok = out.ok && std::fwrite(r.data(), 1, r.size(), out.file.get()) == r.size();
}

bool write_demo_users(const std::string& path, long count) {
  UserFile out;
  out.file.reset(std::fopen(path.c_str(), "w+b"));
  if (!out.file) return false;
  const std::vector<std::uint8_t> header = bbs_writer::allusers_header(demo_record_size);
  out.ok = std::fwrite(header.data(), 1, header.size(), out.file.get()) == header.size();
  Sequence seq;
  for (long i = 0; i < count && out.ok; ++i) {
    bbs_writer::User u;
    // Distinct names: a middle initial, and a generation after the first 26.
    const char* first = first_names[seq.below(20)];
    const char* last = last_names[seq.below(24)];
    char name[40];
    if (i < 26) {
      std::snprintf(name, sizeof name, "%s %c. %s", first, static_cast<char>('A' + i), last);
    } else {
      std::snprintf(name, sizeof name, "%s %c. %s %ld", first, static_cast<char>('A' + i % 26), last, i / 26);
    }
    u.name = name;
    u.phone1 = phone_number(seq);
    if (seq.below(10) < 7) u.phone2 = phone_number(seq);
    switch (i % 37) {
      case 5: u.phone1[0] = ' '; break;                   // blank-led: not callable
      case 17: u.phone1.pop_back(); break;                   // 11 characters
      case 29: u.phone1.clear(); break;                      // none given
      default: break;
    }
    if (i % 97 == 50) u = read_user(out, i / 3);                     // the same user again
    if (i % 131 == 70) u.phone1 = read_user(out, i - 60).phone1;  // a shared number
    write_user(out, u);
  }
  const bool closed = std::fclose(out.file.release()) == 0;
  return out.ok && closed;
}

// The value of --users, or -1 when it is not a whole number in range.
long user_count_of(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || n < 0 || n > max_user_count) return -1;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr option long_options[] = {
      {"users", required_argument, nullptr, 'u'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  long count = default_user_count;
  opterr = 0;  // one line of our own instead of getopt's
  for (int c; (c = getopt_long(argc, argv, ":u:h", long_options, nullptr)) != -1;) {
    switch (c) {
      case 'u':
        count = user_count_of(optarg);
        if (count < 0) {
          std::fprintf(stderr, "make_demo_bbs: --users takes a number from 0 to %ld, not '%s'; %s\n",
                       max_user_count, optarg, usage_line);
          return 2;
        }
        break;
      case 'h': std::fputs(help_text, stdout); return 0;
      case ':':
        std::fprintf(stderr, "make_demo_bbs: --users needs a value; %s\n", usage_line);
        return 2;
      default:
        // optopt names an unknown letter; a long option is the word just read.
        if (optopt != 0) {
          std::fprintf(stderr, "make_demo_bbs: unknown option '-%c'; %s\n", optopt, usage_line);
        } else {
          std::fprintf(stderr, "make_demo_bbs: unknown option '%s'; %s\n", argv[optind - 1], usage_line);
        }
        return 2;
    }
  }
  if (argc - optind != 1) {
    std::fprintf(stderr, "make_demo_bbs: %s\n", usage_line);
    return 2;
  }
  namespace fs = std::filesystem;
  fs::path out = argv[optind];
  std::error_code ec;
  fs::create_directories(out / "DATA", ec);
  if (ec) {
    std::fprintf(stderr, "make_demo_bbs: cannot make %s: %s\n", (out / "DATA").c_str(), ec.message().c_str());
    return 1;
  }
  bool ok = bbs_writer::write_bytes((out / "MAKEWILD.DAT").string(), bbs_writer::makewild_bytes("ZENDAK DEMO BBS", "DATA\\")) &&
            write_demo_users((out / "DATA" / "ALLUSERS.DAT").string(), count);
  if (!ok) {
    std::fprintf(stderr, "make_demo_bbs: cannot write the demo files in %s\n", out.c_str());
    return 1;
  }
  std::printf("wrote %s and %s (%ld users)\n", (out / "MAKEWILD.DAT").c_str(), (out / "DATA" / "ALLUSERS.DAT").c_str(),
              count);
  return 0;
}
