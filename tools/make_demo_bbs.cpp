// Writes a small Wildcat! 3.0 directory for trying zkbuild:
//   OUT/MAKEWILD.DAT         data directory text "DATA\"
//   OUT/DATA/ALLUSERS.DAT    300 users in 1024-byte records
// Most users qualify; some have a first number the door cannot call back
// (blank-led, too short, missing), a few are repeats of earlier users and two
// share an earlier user's first number under a new name.
//
// usage: make_demo_bbs OUT
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tools/bbs_writer.h"

namespace {

constexpr std::uint16_t demo_record_size = 1024;
constexpr int demo_user_count = 300;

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

std::vector<bbs_writer::User> demo_users() {
  Sequence seq;
  std::vector<bbs_writer::User> users;
  for (int i = 0; i < demo_user_count; ++i) {
    bbs_writer::User u;
    // Distinct names: a middle initial, and a generation after the first 26.
    const char* first = first_names[seq.below(20)];
    const char* last = last_names[seq.below(24)];
    char name[40];
    if (i < 26) {
      std::snprintf(name, sizeof name, "%s %c. %s", first, 'A' + i, last);
    } else {
      std::snprintf(name, sizeof name, "%s %c. %s %d", first, 'A' + i % 26, last, i / 26);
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
    if (i % 97 == 50) u = users[static_cast<std::size_t>(i / 3)];          // the same user again
    if (i % 131 == 70) u.phone1 = users[static_cast<std::size_t>(i - 60)].phone1;  // a shared number
    users.push_back(u);
  }
  return users;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_bbs OUT\n");
    return 2;
  }
  namespace fs = std::filesystem;
  fs::path out = argv[1];
  std::error_code ec;
  fs::create_directories(out / "DATA", ec);
  if (ec) {
    std::fprintf(stderr, "make_demo_bbs: cannot make %s: %s\n", (out / "DATA").c_str(), ec.message().c_str());
    return 1;
  }
  bool ok = bbs_writer::write_bytes((out / "MAKEWILD.DAT").string(), bbs_writer::makewild_bytes("ZENDAK DEMO BBS", "DATA\\")) &&
            bbs_writer::write_allusers((out / "DATA" / "ALLUSERS.DAT").string(), demo_record_size, demo_users());
  if (!ok) {
    std::fprintf(stderr, "make_demo_bbs: cannot write the demo files in %s\n", out.c_str());
    return 1;
  }
  std::printf("wrote %s and %s\n", (out / "MAKEWILD.DAT").c_str(), (out / "DATA" / "ALLUSERS.DAT").c_str());
  return 0;
}
