/*
 * Checks the DOS path resolver against real files made in a scratch directory for each test:
 * case-insensitive lookup, which name wins when two differ only in case, names chosen for new
 * files, and drive letters mapped through ZK_DRIVE_ variables. Files are made by relative path,
 * and a path with no drive and no leading separator resolves from ".", so the expected host paths
 * begin with "./".
 */
#include "platform/dos/dos_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "platform/dos/test_dir.h"

namespace fs = std::filesystem;

namespace {

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(DosPath, FindsExistingNamesWhateverTheirCase) {
  testing_support::ScratchDir dir;
  fs::create_directories("WC30/DATA");
  touch("WC30/DATA/ALLUSERS.DAT");
  touch("MAKEWILD.DAT");

  struct Case { const char* dos; const char* host; };
  const Case cases[] = {
      {"makewild.dat", "./MAKEWILD.DAT"},
      {"MakeWild.Dat", "./MAKEWILD.DAT"},
      {"wc30\\data\\allusers.dat", "./WC30/DATA/ALLUSERS.DAT"},
      {"wc30/Data\\AllUsers.dat", "./WC30/DATA/ALLUSERS.DAT"},
      {"WC30\\DATA\\", "./WC30/DATA"},
  };
  for (const auto& c : cases) {
    auto got = dos::resolve_existing(c.dos);
    ASSERT_TRUE(got) << c.dos;
    EXPECT_EQ(*got, c.host) << c.dos;
  }
  EXPECT_FALSE(dos::resolve_existing("missing.dat"));
  // The lookup fails at the missing directory, before the file name is looked for.
  EXPECT_FALSE(dos::resolve_existing("nodir\\allusers.dat"));
}

TEST(DosPath, ExactMatchWinsOverOtherCase) {
  testing_support::ScratchDir dir;
  touch("build.log");
  touch("BUILD.LOG");
  // Both names exist. The exact name is tried with lstat before any directory scan, so each
  // spelling resolves to its own file.
  EXPECT_EQ(*dos::resolve_existing("build.log"), "./build.log");
  EXPECT_EQ(*dos::resolve_existing("BUILD.LOG"), "./BUILD.LOG");
}

TEST(DosPath, CreatedNamesAreUpperCaseUnlessTheFileExists) {
  testing_support::ScratchDir dir;
  fs::create_directories("Data");
  touch("Data/zkuser.dat");
  // The directory keeps its stored spelling "Data". No zkuser.idx exists in any case, so the new
  // name is upper-cased.
  EXPECT_EQ(*dos::resolve_for_create("data\\zkuser.idx"), "./Data/ZKUSER.IDX");
  EXPECT_EQ(*dos::resolve_for_create("DATA\\ZKUSER.DAT"), "./Data/zkuser.dat");
  EXPECT_FALSE(dos::resolve_for_create("nodir\\zkuser.idx"));
}

TEST(DosPath, DriveLettersMapThroughTheEnvironment) {
  testing_support::ScratchDir dir;
  fs::create_directories("c/WC30");
  touch("c/WC30/ALLUSERS.DAT");
  ::setenv("ZK_DRIVE_C", (dir.path() / "c").c_str(), 1);
  ::unsetenv("ZK_DRIVE_D");

  auto got = dos::resolve_existing("C:\\wc30\\allusers.dat");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (dir.path() / "c/WC30/ALLUSERS.DAT").string());
  // Nothing needs to follow the colon: "c:" is stripped, and the rest starts from the mapped
  // directory. The lower-case letter still selects ZK_DRIVE_C.
  EXPECT_TRUE(dos::resolve_existing("c:wc30\\allusers.dat"));
  EXPECT_EQ(*dos::resolve_for_create("C:\\WC30\\zkuser.dat"), (dir.path() / "c/WC30/ZKUSER.DAT").string());
  // ZK_DRIVE_D was unset above, so getenv gives null and the path resolves to nothing.
  EXPECT_FALSE(dos::resolve_existing("D:\\wc30\\allusers.dat"));
  EXPECT_FALSE(dos::resolve_for_create("D:\\zkuser.dat"));
  ::unsetenv("ZK_DRIVE_C");
}

// A drive stands for its directory and nothing above it: ".." at its root
// reads as a missing path, though the host path would lead somewhere.
TEST(DosPath, DrivePathsStayUnderTheirRoot) {
  testing_support::ScratchDir dir;
  fs::create_directories("c/WC30");
  touch("c/WC30/ALLUSERS.DAT");
  touch("OUTSIDE.DAT");
  ::setenv("ZK_DRIVE_C", (dir.path() / "c").c_str(), 1);
  // Depth goes 1, 0, 1, so the ".." never passes the drive root.
  EXPECT_TRUE(dos::resolve_existing("C:\\WC30\\..\\WC30\\ALLUSERS.DAT"));
  // OUTSIDE.DAT sits one level above the drive's directory, so each host path would reach a real
  // file. The drive depth check refuses them all first, the last at its very first component.
  for (const char* climbing : {"C:\\..\\OUTSIDE.DAT", "C:\\WC30\\..\\..\\OUTSIDE.DAT", "C:..\\OUTSIDE.DAT"}) {
    EXPECT_FALSE(dos::resolve_existing(climbing)) << climbing;
    EXPECT_FALSE(dos::resolve_for_create(climbing)) << climbing;
  }
  ::unsetenv("ZK_DRIVE_C");
}

}  // namespace
