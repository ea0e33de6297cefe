// The helper's hold on a picture file's bytes: mapped where the file is regular, and a file that is
// cut short while mapped read as zeros from where it ends and told, rather than a bus error.
#include "picture_bytes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// A file of the given bytes in the test's temporary folder, opened for reading.
class TempFile
{
public:
    explicit TempFile(const std::vector<unsigned char> &bytes)
    {
        char name[] = "/tmp/tarnel-bytes-XXXXXX";
        const int fd = mkstemp(name);
        m_path = name;
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        m_fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~TempFile()
    {
        close(m_fd);
        unlink(m_path.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    int Fd() const { return m_fd; }
    const std::string &Path() const { return m_path; }

private:
    std::string m_path;
    int m_fd = -1;
};

std::vector<unsigned char> Numbered(std::size_t size)
{
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    return bytes;
}

const std::size_t kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

TEST(PictureBytes, FileBytesDifferOrCutShortTold)
{
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kPage, 3 * kPage + 5})
    {
        const std::vector<unsigned char> want = Numbered(size);
        const TempFile file(want);
        PictureBytes bytes;
        std::string error;
        ASSERT_TRUE(ReadWholeFile(file.Fd(), bytes, error)) << error;
        ASSERT_EQ(bytes.Size(), size);
        ASSERT_NE(bytes.Data(), nullptr) << "an empty file's bytes have no address";
        EXPECT_EQ(std::vector<unsigned char>(bytes.Data(), bytes.Data() + size), want) << size << " bytes";
        EXPECT_FALSE(bytes.CutShort()) << size << " bytes";
    }
}

// Cut to one page after it was mapped, the file's later pages read as zeros, its first as it was,
// and the bytes say that it was cut short; the next file starts afresh.
TEST(PictureBytes, CutShortFileBusErrorOrUntold)
{
    ASSERT_TRUE(CatchCutShortFiles());
    const std::vector<unsigned char> want = Numbered(4 * kPage);
    const TempFile file(want);
    {
        PictureBytes bytes;
        std::string error;
        ASSERT_TRUE(ReadWholeFile(file.Fd(), bytes, error)) << error;
        ASSERT_EQ(truncate(file.Path().c_str(), static_cast<off_t>(kPage)), 0);
        std::vector<unsigned char> got(bytes.Data(), bytes.Data() + bytes.Size());
        EXPECT_TRUE(bytes.CutShort());
        EXPECT_EQ(
            std::vector<unsigned char>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(kPage)),
            std::vector<unsigned char>(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(kPage)));
        EXPECT_EQ(std::vector<unsigned char>(got.begin() + static_cast<std::ptrdiff_t>(kPage), got.end()),
                  std::vector<unsigned char>(3 * kPage, 0));
    }
    const TempFile next(Numbered(2 * kPage));
    PictureBytes bytes;
    std::string error;
    ASSERT_TRUE(ReadWholeFile(next.Fd(), bytes, error)) << error;
    EXPECT_EQ(bytes.Data()[kPage + 1], Numbered(2 * kPage)[kPage + 1]);
    EXPECT_FALSE(bytes.CutShort()) << "the last file's cut is taken for this one's";
}

// A bus error that is not a mapped file's missing page still ends the process.
TEST(PictureBytes, OtherBusErrorSwallowed)
{
    EXPECT_EXIT(
        {
            if (!CatchCutShortFiles())
                std::_Exit(1);
            std::raise(SIGBUS);
            std::_Exit(0);
        },
        testing::ExitedWithCode(128 + SIGBUS), "");
}
} // namespace
