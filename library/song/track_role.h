// The role of a track in a song, and the guide language.
//
// A track is the click, a spoken guide in one language, or a backing track ("Vs"). The role is
// found from the file name by the role rules (roles.h) unless the user stored one in song.json.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tavrilen::library {

/** The guide language.  */
enum class Lang : std::uint8_t { Pt, En };

inline constexpr std::array<std::string_view, 2> kLangNames{"Pt", "En"};

[[nodiscard]] constexpr std::string_view lang_name(Lang l) { return kLangNames[static_cast<std::size_t>(l)]; }

/** The language's name inside messages: "portugues" or "ingles".  */
[[nodiscard]] constexpr std::string_view lang_label(Lang l) { return l == Lang::Pt ? "portugues" : "ingles"; }

/** Click, Guide carrying a Lang, or Vs (a backing track), in this order.  */
class TrackRole {
public:
    enum class Kind : std::uint8_t { Click, Guide, Vs };

    /** A backing track.  */
    constexpr TrackRole() = default;

    [[nodiscard]] static constexpr TrackRole click() { return TrackRole(Kind::Click, Lang::Pt); }
    [[nodiscard]] static constexpr TrackRole guide(Lang l) { return TrackRole(Kind::Guide, l); }
    [[nodiscard]] static constexpr TrackRole vs() { return TrackRole(Kind::Vs, Lang::Pt); }

    [[nodiscard]] constexpr Kind kind() const { return kind_; }
    [[nodiscard]] constexpr bool is_click() const { return kind_ == Kind::Click; }
    [[nodiscard]] constexpr bool is_guide() const { return kind_ == Kind::Guide; }
    [[nodiscard]] constexpr bool is_guide(Lang l) const { return kind_ == Kind::Guide && lang_ == l; }
    [[nodiscard]] constexpr bool is_vs() const { return kind_ == Kind::Vs; }
    /** The guide's language; Pt for the other kinds.  */
    [[nodiscard]] constexpr Lang lang() const { return lang_; }

    friend constexpr bool operator==(const TrackRole&, const TrackRole&) = default;

private:
    constexpr TrackRole(Kind k, Lang l) : kind_(k), lang_(l) {}

    Kind kind_ = Kind::Vs;
    Lang lang_ = Lang::Pt;
};

inline constexpr std::array<std::string_view, 3> kTrackRoleNames{"Click", "Guide", "Vs"};

}  // namespace tavrilen::library
