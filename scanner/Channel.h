// SPDX-License-Identifier: MIT
// Which signal of a capture file a reading comes from: the audio stage reads it, the records
// carry it, and neither needs to know the other.
#pragma once

enum class Channel { Mono, Mix, Left, Right };
