// What the screen must draw again, said by the code that changes it: the navigator after a key,
// the download coordinator after its update, in the terms each knows. The frame composer turns
// these into areas of the screen.
#pragma once

class ScreenInvalidation {
  public:
    virtual ~ScreenInvalidation() = default;
    // A new screen, list or text, or anything no narrower mark below covers: all of it.
    virtual void everything() = 0;
    // Only the overlays changed: one opened or closed (the keyboard, a question, an alert), or the
    // question shows other lines; what lies under them is as it was.
    virtual void overlay_changed() = 0;
    // The selection moved on the screen or overlay that takes the keys now: from and to as the
    // navigation state counts them (a grid's whole-list index, a games row, a keyboard key, a
    // downloads entry, the dialog's answer).
    virtual void selection_moved(int from, int to) = 0;
    // The downloads entry at this place of the list shows other figures.
    virtual void download_entry(int index) = 0;
    // The selected game's picture came in or went.
    virtual void game_picture() = 0;
    // The screen under the overlays shows another page of its grid or list (another page, search
    // text or selection), with its title, header and button guides as they were.
    virtual void page_turned() = 0;
};

// Marks nothing: for a navigator or coordinator used without a screen.
class NoInvalidation final : public ScreenInvalidation {
  public:
    void everything() override {}
    void overlay_changed() override {}
    void selection_moved(int, int) override {}
    void download_entry(int) override {}
    void game_picture() override {}
    void page_turned() override {}
};
