// SPDX-License-Identifier: MIT
// File names as SCANCASS shows them in its report and messages. They come from the command
// line, often from a glob over untrusted names: no byte of them may reach a terminal as a
// command. Where the locale's character set is UTF-8, well-formed UTF-8 is shown as it is.
#pragma once

#include <cstddef>
#include <string>

// Looks at the locale (LC_CTYPE from the environment) once, at the start of the program.
void ChooseShownNames();

// The path with printable ASCII as it is, well-formed UTF-8 too where the locale is UTF-8,
// and every other byte (controls, C1 controls, bidirectional overrides, bytes of no
// character) as \xHH.
std::string ShownPath(const std::string& path);

// The code point of a well-formed UTF-8 sequence at `at`, and its length; 0 when there is
// none (a stray byte, an overlong form, a surrogate, past U+10FFFF).
std::size_t Utf8At(const std::string& text, std::size_t at, unsigned& point);
