// A file descriptor owned by one scope and closed when it ends; the file
// layers of platform/ hold every descriptor they open in one.
#pragma once

#include <cerrno>

#include <unistd.h>

namespace qm {

class TUniqueFd {
public:
    explicit TUniqueFd(int fd = -1) : FFd(fd) {}
    ~TUniqueFd() { Close(); }
    TUniqueFd(const TUniqueFd&) = delete;
    TUniqueFd& operator=(const TUniqueFd&) = delete;
    TUniqueFd(TUniqueFd&& other) noexcept : FFd(other.FFd) { other.FFd = -1; }
    TUniqueFd& operator=(TUniqueFd&& other) noexcept
    {
        if (this != &other) {
            Close();
            FFd = other.FFd;
            other.FFd = -1;
        }
        return *this;
    }

    int Get() const { return FFd; }
    bool IsOpen() const { return FFd >= 0; }
    // 0, or the errno of a failed close (a late write error shows here).
    int Close()
    {
        if (FFd < 0)
            return 0;
        const int r = ::close(FFd);
        FFd = -1;
        return r == 0 ? 0 : errno;
    }

private:
    int FFd;
};

} // namespace qm
