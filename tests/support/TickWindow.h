#pragma once

// The window's side of a tick as plain values: its controls' state, what it
// shows, and a count of each change the ticks asked for, so that a test can
// tell "set to the same value" from "not touched".

#include <notation/Notation.h>
#include <sampling/Tick.h>

#include <string>

namespace chromule::test {

struct TickWindow {
    bool held = false;
    int notationIndex = notation::kHex;
    platform::Size imageSize{10, 10};
    std::string resultText;
    notation::TColor swatch = notation::clBtnFace;
    std::string encoding;

    int textChanges = 0;
    int swatchChanges = 0;
    int messageRounds = 0;
    // What the last tick handed back.
    sampling::TickOutput last;

    [[nodiscard]] int Writes() const { return textChanges + swatchChanges; }

    // One tick of `sampler` on what this window shows, applied as the form
    // applies it.
    sampling::TickResult Tick(sampling::Sampler& sampler)
    {
        last = sampler.Tick({held, imageSize, notationIndex, resultText, swatch, encoding});
        if (last.text) {
            ++textChanges;
            resultText = *last.text;
        }
        if (last.swatch) {
            ++swatchChanges;
            swatch = *last.swatch;
        }
        if (last.encoding) {
            encoding = *last.encoding;
        }
        if (last.processPendingMessages) {
            ++messageRounds;
        }
        return last.result;
    }
};

} // namespace chromule::test
