#pragma once

// The sign alphabet of product codes and the two small sets every code operation works on: sets of
// code signs and sets of selection groups. Both are plain bit masks because the code operations
// run for every candidate product during generation and look-ahead and must not allocate.

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

namespace codes {

// The digits, then the capital letters without I and O.
inline constexpr std::string_view kSignAlphabet = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
inline constexpr int kSignCount = 34;
inline constexpr int kCodePositions = 16;

// Upper-cases an ASCII letter; every other byte stays.
constexpr char UpperSign(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

namespace detail {
constexpr std::array<std::int8_t, 256> MakeSignIndexTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < kSignCount; ++i) {
    const auto c = static_cast<unsigned char>(kSignAlphabet[static_cast<std::size_t>(i)]);
    table[c] = static_cast<std::int8_t>(i);
    if (c >= 'A' && c <= 'Z') table[c + 32] = static_cast<std::int8_t>(i);
  }
  return table;
}
inline constexpr std::array<std::int8_t, 256> kSignIndexTable = MakeSignIndexTable();
}  // namespace detail

// Index of a character in the sign alphabet after upper-casing, -1 for anything else.
constexpr int SignIndex(char c) {
  return detail::kSignIndexTable[static_cast<unsigned char>(c)];
}
constexpr bool IsSign(char c) {
  return SignIndex(c) >= 0;
}

// A set of code signs, optionally with "*" (any code). A character outside the alphabet (an "I", a
// blank, a stray "#" in an old filter) cannot be named in the set, but it still restricts: it is
// kept as one "foreign" mark so that a field made only of such characters is not mistaken for an
// empty field (no restriction). The foreign mark never matches anything.
class SignSet {
 public:
  static constexpr int kAnyBit = kSignCount;
  static constexpr int kForeignBit = kSignCount + 1;
  static constexpr std::uint64_t kSignsMask = (std::uint64_t{1} << kSignCount) - 1;

  constexpr SignSet() = default;
  static constexpr SignSet FromBits(std::uint64_t bits) {
    SignSet s;
    s.bits_ = bits & ((std::uint64_t{1} << (kForeignBit + 1)) - 1);
    return s;
  }
  // Every character of the text: signs (either case), "*", and the foreign mark for the rest.
  static constexpr SignSet FromText(std::string_view text) {
    SignSet s;
    for (char c : text) s.Add(c);
    return s;
  }
  static constexpr SignSet Of(char c) {
    SignSet s;
    s.Add(c);
    return s;
  }
  static constexpr SignSet All() { return FromBits(kSignsMask); }
  static constexpr SignSet Any() { return FromBits(std::uint64_t{1} << kAnyBit); }

  constexpr std::uint64_t Bits() const { return bits_; }
  constexpr std::uint64_t SignBits() const { return bits_ & kSignsMask; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool HasAny() const { return (bits_ >> kAnyBit) & 1U; }
  constexpr bool HasForeign() const { return (bits_ >> kForeignBit) & 1U; }
  // Number of signs, "*" and the foreign mark each counting as one.
  constexpr int Count() const { return std::popcount(bits_); }

  constexpr void Add(char c) { bits_ |= BitOf(c); }
  constexpr void Remove(char c) {
    if (c == '*' || IsSign(c)) bits_ &= ~BitOf(c);
  }
  // A foreign character is never a member: two different unknown characters must not match.
  constexpr bool Contains(char c) const { return (c == '*' || IsSign(c)) && (bits_ & BitOf(c)); }
  constexpr bool ContainsIndex(int index) const {
    return index >= 0 && index < kSignCount && ((bits_ >> index) & 1U);
  }

  // The signs in alphabet order, then "*" when present; the foreign mark has no text.
  std::string ToText() const {
    std::string out;
    for (int i = 0; i < kSignCount; ++i)
      if ((bits_ >> i) & 1U) out.push_back(kSignAlphabet[static_cast<std::size_t>(i)]);
    if (HasAny()) out.push_back('*');
    return out;
  }

  friend constexpr SignSet operator|(SignSet a, SignSet b) { return FromBits(a.bits_ | b.bits_); }
  friend constexpr SignSet operator&(SignSet a, SignSet b) { return FromBits(a.bits_ & b.bits_); }
  friend constexpr SignSet operator-(SignSet a, SignSet b) { return FromBits(a.bits_ & ~b.bits_); }
  constexpr SignSet& operator|=(SignSet b) { return *this = *this | b; }
  friend constexpr bool operator==(SignSet a, SignSet b) = default;

 private:
  static constexpr std::uint64_t BitOf(char c) {
    if (c == '*') return std::uint64_t{1} << kAnyBit;
    const int index = SignIndex(c);
    return std::uint64_t{1} << (index >= 0 ? index : kForeignBit);
  }

  std::uint64_t bits_ = 0;
};

// A set of selection groups. Code filters name groups 0..99; the product selection page keeps
// groups up to 103; numbers outside 0..127 cannot be members.
class GroupSet {
 public:
  static constexpr int kMaxGroup = 127;

  constexpr GroupSet() = default;
  static constexpr GroupSet Of(int group) {
    GroupSet g;
    g.Add(group);
    return g;
  }
  static constexpr GroupSet Range(int lower, int upper) {
    GroupSet g;
    for (int i = lower < 0 ? 0 : lower; i <= upper && i <= kMaxGroup; ++i) g.Add(i);
    return g;
  }

  constexpr bool Empty() const { return lo_ == 0 && hi_ == 0; }
  constexpr bool Contains(int group) const {
    if (group < 0 || group > kMaxGroup) return false;
    return group < 64 ? ((lo_ >> group) & 1U) : ((hi_ >> (group - 64)) & 1U);
  }
  constexpr void Add(int group) {
    if (group < 0 || group > kMaxGroup) return;
    if (group < 64)
      lo_ |= std::uint64_t{1} << group;
    else
      hi_ |= std::uint64_t{1} << (group - 64);
  }
  constexpr void Remove(int group) {
    if (group < 0 || group > kMaxGroup) return;
    if (group < 64)
      lo_ &= ~(std::uint64_t{1} << group);
    else
      hi_ &= ~(std::uint64_t{1} << (group - 64));
  }
  constexpr int Count() const { return std::popcount(lo_) + std::popcount(hi_); }
  // The lowest member, -1 for the empty set.
  constexpr int Lowest() const {
    if (lo_ != 0) return std::countr_zero(lo_);
    if (hi_ != 0) return 64 + std::countr_zero(hi_);
    return -1;
  }
  constexpr std::uint64_t LowBits() const { return lo_; }
  constexpr std::uint64_t HighBits() const { return hi_; }

  friend constexpr GroupSet operator&(GroupSet a, GroupSet b) {
    GroupSet g;
    g.lo_ = a.lo_ & b.lo_;
    g.hi_ = a.hi_ & b.hi_;
    return g;
  }
  friend constexpr GroupSet operator|(GroupSet a, GroupSet b) {
    GroupSet g;
    g.lo_ = a.lo_ | b.lo_;
    g.hi_ = a.hi_ | b.hi_;
    return g;
  }
  constexpr GroupSet& operator|=(GroupSet b) { return *this = *this | b; }
  friend constexpr bool operator==(GroupSet a, GroupSet b) = default;

 private:
  std::uint64_t lo_ = 0;
  std::uint64_t hi_ = 0;
};

}  // namespace codes
