// Explicit byte writers and bounds-checked readers for wire formats.
// Multi-byte integers are big-endian unless a function says otherwise;
// IPv4 addresses are kept in network order and copied as their four bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

class byte_writer {
public:
    explicit byte_writer(std::span<std::uint8_t> out) : out_(out) {}

    // Every put checks room first; a writer that ran out stays failed.
    byte_writer& u8(std::uint8_t v) { return raw(&v, 1); }
    byte_writer& u16be(std::uint16_t v) {
        const std::uint8_t b[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
        return raw(b, 2);
    }
    byte_writer& u16le(std::uint16_t v) {
        const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
        return raw(b, 2);
    }
    byte_writer& u32be(std::uint32_t v) {
        const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                   static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
        return raw(b, 4);
    }
    // An IPv4 address already in network order: its bytes as they lie in memory.
    byte_writer& in_addr(std::uint32_t net) { return raw(&net, 4); }
    byte_writer& raw(const void* p, std::size_t n) {
        if (!ok_ || n > out_.size() - pos_) {
            ok_ = false;
            return *this;
        }
        if (n != 0) std::memcpy(out_.data() + pos_, p, n);
        pos_ += n;
        return *this;
    }

    bool ok() const { return ok_; }
    std::size_t size() const { return pos_; }

private:
    std::span<std::uint8_t> out_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

class byte_reader {
public:
    explicit byte_reader(std::span<const std::uint8_t> in) : in_(in) {}

    std::size_t remaining() const { return in_.size() - pos_; }
    std::size_t offset() const { return pos_; }

    bool u8(std::uint8_t& v) { return take(1, [&](const std::uint8_t* p) { v = p[0]; }); }
    bool u16be(std::uint16_t& v) {
        return take(2, [&](const std::uint8_t* p) { v = static_cast<std::uint16_t>(p[0] << 8 | p[1]); });
    }
    bool u32be(std::uint32_t& v) {
        return take(4, [&](const std::uint8_t* p) {
            v = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
        });
    }
    bool in_addr(std::uint32_t& net) { return take(4, [&](const std::uint8_t* p) { std::memcpy(&net, p, 4); }); }
    bool bytes(void* out, std::size_t n) {
        return take(n, [&](const std::uint8_t* p) { if (n != 0) std::memcpy(out, p, n); });
    }
    bool skip(std::size_t n) { return take(n, [](const std::uint8_t*) {}); }

private:
    template <typename F>
    bool take(std::size_t n, F&& f) {
        if (n > remaining()) return false;
        f(in_.data() + pos_);
        pos_ += n;
        return true;
    }
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
};
