// How directory and file names travel on the control port. A connection on which the client
// asked for UTF-8 ("utf8:on", answered "Ok") carries them in UTF-8; any other, as loaders and
// utilities before it do, in the system's ANSI code page. Inside the programs a name is in the
// form the file system takes: UTF-8 on Windows, whose wide calls get it exactly; elsewhere the
// bytes as they are, which both encodings leave as they are.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zobrin {

enum class NameCoding { code_page, utf8 };

// The command a client sends to ask for UTF-8 names on its connection (keyword, and the line as
// sent); the loader answers "Ok", a loader from before it "Err, unknown command".
inline constexpr std::string_view kUtf8Keyword = "utf8:on";
inline constexpr std::string_view kUtf8Command = "utf8:on\n";

// Returns name as it goes on the wire in coding; nullopt when coding cannot carry it exactly
// (never a look-alike, never a "?").
std::optional<std::string> name_to_wire(std::string_view name, NameCoding coding);

// Returns the name a peer sent in coding, in the programs' own form; nullopt when the bytes
// are not text of that coding.
std::optional<std::string> name_from_wire(std::string_view wire, NameCoding coding);

// True when bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view bytes);

// Free text (an outcome's reason, which may quote a name) as it goes on the wire in coding: on a
// UTF-8 connection each byte that is not part of well-formed UTF-8 becomes U+FFFD, so the peer
// never gets bytes its decoder would refuse; otherwise the text as it is.
std::string text_to_wire(std::string_view text, NameCoding coding);

}  // namespace zobrin
