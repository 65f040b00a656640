#pragma once

// A colour value as the notations see it: 32 bits, read as a signed number.
// A plain colour is 0x00BBGGRR (red in the low byte). A system colour has the
// top byte 0xFF and a desktop colour index in its low byte (0xFF000008 is the
// window-text colour). clNone and clDefault are the two special values.

#include <cstdint>

namespace chromule::notation {

class TColor {
public:
    constexpr TColor() = default;
    constexpr explicit TColor(std::uint32_t bits) : bits_(bits) {}

    [[nodiscard]] static constexpr TColor FromRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b)
    {
        return TColor(static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 |
                      static_cast<std::uint32_t>(b) << 16);
    }

    [[nodiscard]] constexpr std::uint32_t Bits() const { return bits_; }
    [[nodiscard]] constexpr std::int32_t Value() const { return static_cast<std::int32_t>(bits_); }

    [[nodiscard]] constexpr std::uint8_t Red() const { return bits_ & 0xFF; }
    [[nodiscard]] constexpr std::uint8_t Green() const { return (bits_ >> 8) & 0xFF; }
    [[nodiscard]] constexpr std::uint8_t Blue() const { return (bits_ >> 16) & 0xFF; }

    // Negative as a signed number: the low byte is a desktop colour index.
    [[nodiscard]] constexpr bool IsSystemColor() const { return Value() < 0; }
    [[nodiscard]] constexpr int SystemIndex() const { return static_cast<int>(bits_ & 0xFF); }

    friend constexpr bool operator==(TColor, TColor) = default;

private:
    std::uint32_t bits_ = 0;
};

inline constexpr TColor clBlack{0x000000};
inline constexpr TColor clMaroon{0x000080};
inline constexpr TColor clGreen{0x008000};
inline constexpr TColor clOlive{0x008080};
inline constexpr TColor clNavy{0x800000};
inline constexpr TColor clPurple{0x800080};
inline constexpr TColor clTeal{0x808000};
inline constexpr TColor clGray{0x808080};
inline constexpr TColor clSilver{0xC0C0C0};
inline constexpr TColor clRed{0x0000FF};
inline constexpr TColor clLime{0x00FF00};
inline constexpr TColor clYellow{0x00FFFF};
inline constexpr TColor clBlue{0xFF0000};
inline constexpr TColor clFuchsia{0xFF00FF};
inline constexpr TColor clAqua{0xFFFF00};
inline constexpr TColor clWhite{0xFFFFFF};
inline constexpr TColor clMoneyGreen{0xC0DCC0};
inline constexpr TColor clSkyBlue{0xF0CAA6};
inline constexpr TColor clCream{0xF0FBFF};
inline constexpr TColor clMedGray{0xA4A0A0};

inline constexpr std::uint32_t kSystemColorBase = 0xFF000000;
inline constexpr TColor clWindowText{kSystemColorBase | 8};
inline constexpr TColor clBtnFace{kSystemColorBase | 15};
inline constexpr TColor clNone{0x1FFFFFFF};
inline constexpr TColor clDefault{0x20000000};

} // namespace chromule::notation
