/*
 * Checks whole-file locking between several handles that one process holds on the same file. The
 * fixture's helpers open the file and lock or unlock one fixed range, so two locks in these tests
 * always compete for the same bytes. Most checks use the fail-at-once flags and read GetLastError
 * right after a refusal; the last test lets a thread block until the holder unlocks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

namespace fs = std::filesystem;

class FileLock : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kyx-filelock-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    Win32Test::setDriveRoot(root_);
    unsetenv("SystemDrive");
  }
  void TearDown() override {
    Win32Test::setDriveRoot("");
    fs::remove_all(root_);
  }

  // OPEN_ALWAYS lets the first call create the file and later ones open it again, each with a
  // separate handle that can own a lock.
  static HANDLE open(DWORD access = GENERIC_READ) {
    return CreateFileW(u"C:\\locked.bin", access, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  }
  // The zeroed OVERLAPPED gives the start offset 0, and the two length halves are at their
  // maximum, so the range covers the whole file. unlock must name the same range.
  static BOOL lock(HANDLE file, DWORD flags) {
    OVERLAPPED at = {};
    return LockFileEx(file, flags, 0, 0xFFFFFFFF, 0xFFFFFFFF, &at);
  }
  static BOOL unlock(HANDLE file) {
    OVERLAPPED at = {};
    return UnlockFileEx(file, 0, 0xFFFFFFFF, 0xFFFFFFFF, &at);
  }

  std::string root_;
};

const DWORD kExclusiveNow = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
// A lock is shared when the exclusive flag is absent; there is no flag for shared.
const DWORD kSharedNow = LOCKFILE_FAIL_IMMEDIATELY;

TEST_F(FileLock, ExclusiveKeepsOutEveryOtherHandleOfTheProcessUntilUnlocked) {
  HANDLE writer = open(GENERIC_READ | GENERIC_WRITE);
  HANDLE reader = open();
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);

  ASSERT_TRUE(lock(writer, kExclusiveNow));
  // Clears any earlier code, so that the one checked next must come from the refused lock.
  SetLastError(0);
  EXPECT_FALSE(lock(reader, kSharedNow));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_LOCK_VIOLATION));
  EXPECT_FALSE(lock(reader, kExclusiveNow));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_LOCK_VIOLATION));

  ASSERT_TRUE(unlock(writer));
  EXPECT_TRUE(lock(reader, kSharedNow));
  EXPECT_TRUE(unlock(reader));
  CloseHandle(reader);
  CloseHandle(writer);
}

TEST_F(FileLock, SharedLocksCoexistAndKeepOutAnExclusiveOne) {
  HANDLE a = open(), b = open(), c = open();
  ASSERT_TRUE(lock(a, kSharedNow));
  ASSERT_TRUE(lock(b, kSharedNow));
  EXPECT_FALSE(lock(c, kExclusiveNow));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_LOCK_VIOLATION));
  ASSERT_TRUE(unlock(a));
  // The lock of b alone is still enough to refuse the exclusive one.
  EXPECT_FALSE(lock(c, kExclusiveNow));
  ASSERT_TRUE(unlock(b));
  EXPECT_TRUE(lock(c, kExclusiveNow));
  for (HANDLE h : {a, b, c}) CloseHandle(h);
}

TEST_F(FileLock, ClosingTheHandleReleasesItsLock) {
  HANDLE holder = open(), other = open();
  ASSERT_TRUE(lock(holder, kExclusiveNow));
  ASSERT_FALSE(lock(other, kExclusiveNow));
  // There is no unlock before this; closing has to do it.
  CloseHandle(holder);
  EXPECT_TRUE(lock(other, kExclusiveNow));
  CloseHandle(other);
}

TEST_F(FileLock, MisuseFailsTheWindowsWay) {
  HANDLE file = open();
  SetLastError(0);
  EXPECT_FALSE(unlock(file));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_LOCKED));

  EXPECT_FALSE(LockFileEx(file, kSharedNow, 0, 1, 0, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(UnlockFileEx(file, 0, 1, 0, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

  // One lock per handle.
  ASSERT_TRUE(lock(file, kSharedNow));
  // Shared locks coexist across handles, but a second one on the same handle is refused.
  EXPECT_FALSE(lock(file, kSharedNow));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_LOCK_VIOLATION));
  EXPECT_TRUE(unlock(file));
  CloseHandle(file);

  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(lock(event, kSharedNow));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  CloseHandle(event);
}

TEST_F(FileLock, AWaitingLockIsGrantedWhenTheHolderUnlocks) {
  HANDLE holder = open(), waiter = open();
  ASSERT_TRUE(lock(holder, kExclusiveNow));
  std::atomic<bool> granted{false};
  std::thread thread([&] {
    // Without LOCKFILE_FAIL_IMMEDIATELY the call blocks until the lock is free. The result is
    // atomic because the main thread reads it meanwhile.
    granted = lock(waiter, LOCKFILE_EXCLUSIVE_LOCK) != FALSE;
  });
  // Gives the thread time to reach the blocking call. If it starts late, the check below still
  // holds, since the holder has not unlocked.
  Sleep(50);
  EXPECT_FALSE(granted.load());
  // Must come before join, which would otherwise wait for a thread that cannot proceed.
  ASSERT_TRUE(unlock(holder));
  thread.join();
  EXPECT_TRUE(granted.load());
  EXPECT_TRUE(unlock(waiter));
  CloseHandle(holder);
  CloseHandle(waiter);
}

}  // namespace
