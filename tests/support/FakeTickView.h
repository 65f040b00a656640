#pragma once

// The main window as the tick sees it: plain fields, and counters of every
// write, so a test can tell "set to the same value" from "not touched".

#include <notation/Notation.h>
#include <sampling/Tick.h>

#include <string>
#include <vector>

namespace chromule::test {

class FakeTickView final : public sampling::TickView {
public:
    bool held = false;
    int notationIndex = notation::kHex;
    platform::Size imageSize{10, 10};
    std::string resultText;
    notation::TColor swatch = notation::clBtnFace;

    int setResultTextCalls = 0;
    int setSwatchColorCalls = 0;
    int processPendingMessagesCalls = 0;

    // When set, ProcessPendingMessages delivers one further tick to this
    // sampler, as a timer message waiting in the queue would, and keeps its
    // result. Only the outermost call re-enters, so a missing guard shows up
    // as a wrong result rather than endless recursion.
    sampling::Sampler* reenter = nullptr;
    std::vector<sampling::TickResult> nestedResults;

    [[nodiscard]] int Writes() const { return setResultTextCalls + setSwatchColorCalls; }

    [[nodiscard]] bool Held() const override { return held; }
    [[nodiscard]] int NotationIndex() const override { return notationIndex; }
    [[nodiscard]] platform::Size ImageSize() const override { return imageSize; }
    [[nodiscard]] std::string ResultText() const override { return resultText; }
    void SetResultText(const std::string& text) override
    {
        ++setResultTextCalls;
        resultText = text;
    }
    [[nodiscard]] notation::TColor SwatchColor() const override { return swatch; }
    void SetSwatchColor(notation::TColor color) override
    {
        ++setSwatchColorCalls;
        swatch = color;
    }
    void ProcessPendingMessages() override
    {
        ++processPendingMessagesCalls;
        if (reenter != nullptr && depth_ == 0) {
            ++depth_;
            nestedResults.push_back(reenter->Tick(*this));
            --depth_;
        }
    }

private:
    int depth_ = 0;
};

} // namespace chromule::test
