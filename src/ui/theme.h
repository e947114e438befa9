// The one palette every view and the frame composition draw with.
#pragma once

#include <SDL.h>

#include <string>

// Colours without an alpha of their own carry 255: every drawing step that wants another alpha
// says so where it draws.
struct Theme {
    // Channels go red, green, blue, alpha, each 0 to 255. Static constexpr members are implicitly
    // inline, so every source file can include this header without a separate definition.
    static constexpr SDL_Color BG_DARK{18, 18, 24, 255};
    static constexpr SDL_Color BG_DARKER{12, 12, 16, 255};
    static constexpr SDL_Color CARD_BG{28, 28, 36, 255};
    static constexpr SDL_Color CARD_SELECTED{38, 38, 48, 255};
    static constexpr SDL_Color CARD_BORDER{48, 48, 64, 255};
    static constexpr SDL_Color SELECTION_BG{45, 45, 60, 255};

    static constexpr SDL_Color TEXT_PRIMARY{255, 255, 255, 255};
    static constexpr SDL_Color TEXT_SECONDARY{180, 180, 200, 255};
    static constexpr SDL_Color TEXT_ACCENT{130, 160, 255, 255};
    static constexpr SDL_Color TEXT_TITLE{230, 230, 255, 255};
    static constexpr SDL_Color TEXT_PLACEHOLDER{100, 100, 120, 255};
    static constexpr SDL_Color TEXT_DISABLED{150, 150, 150, 255};
    static constexpr SDL_Color TEXT_HIGHLIGHT{255, 200, 100, 255};

    // These three carry their own alpha: 60 of 255 covers about 24 percent, 30 about 12 and 180
    // about 71. SDL's renderer applies it to plain fills only under a blending draw mode; with
    // SDL_BLENDMODE_NONE they come out solid.
    static constexpr SDL_Color SHADOW_COLOR{0, 0, 0, 60};
    static constexpr SDL_Color GLOW_COLOR{100, 130, 255, 30};
    static constexpr SDL_Color OVERLAY_COLOR{0, 0, 0, 180};

    // An alias copies the value at compile time, so the colour it names must be declared above it,
    // and a change there carries over here.
    static constexpr SDL_Color LOADING_BG = BG_DARKER;
    static constexpr SDL_Color LOADING_SPINNER = TEXT_ACCENT;
    static constexpr SDL_Color LOADING_PROGRESS{100, 130, 255, 255};
    // Equal to CARD_SELECTED but written out, so changing one leaves the other as it is.
    static constexpr SDL_Color LOADING_PROGRESS_BG{38, 38, 48, 255};

    static constexpr SDL_Color KEYBOARD_KEY_BG{60, 60, 60, 255};
    static constexpr SDL_Color KEYBOARD_KEY_SELECTED{80, 140, 240, 255};
    static constexpr SDL_Color KEYBOARD_KEY_BORDER{80, 80, 80, 255};
    static constexpr SDL_Color KEYBOARD_KEY_TEXT{200, 200, 200, 255};
    static constexpr SDL_Color KEYBOARD_KEY_TEXT_SELECTED{255, 255, 255, 255};
    static constexpr SDL_Color KEYBOARD_SPECIAL_KEY_BG{55, 55, 55, 255};
    static constexpr SDL_Color KEYBOARD_SPECIAL_KEY_BORDER{120, 120, 120, 255};
    static constexpr SDL_Color SPINNER_COLOR{0, 150, 255, 255};

    static constexpr SDL_Color BUTTON_BG{60, 80, 255, 255};
    static constexpr SDL_Color BUTTON_TEXT = TEXT_PRIMARY;
    static constexpr SDL_Color BUTTON_BORDER{80, 100, 255, 255};
    static constexpr SDL_Color BUTTON_DISABLED_BG{70, 70, 70, 255};

    // Same numbers as CARD_BG without being tied to it, whereas the border below follows
    // CARD_BORDER.
    static constexpr SDL_Color INPUT_BG{28, 28, 36, 255};
    static constexpr SDL_Color INPUT_BORDER = CARD_BORDER;
    static constexpr SDL_Color INPUT_TEXT = TEXT_PRIMARY;
    static constexpr SDL_Color INPUT_PLACEHOLDER{100, 100, 120, 255};

    static constexpr SDL_Color DIALOG_BG{40, 40, 40, 255};
    static constexpr SDL_Color DIALOG_BORDER{80, 80, 80, 255};
    // Brings the alpha of 60 along, unlike the other aliases here, which are opaque.
    static constexpr SDL_Color DIALOG_SHADOW = SHADOW_COLOR;
    static constexpr SDL_Color DIALOG_TITLE = TEXT_PRIMARY;
    static constexpr SDL_Color DIALOG_MESSAGE{200, 200, 200, 255};

    static constexpr SDL_Color PROGRESS_BAR_BG{50, 50, 50, 255};
    static constexpr SDL_Color PROGRESS_BAR_FILL{180, 180, 200, 255};
    static constexpr SDL_Color PROGRESS_BAR_BORDER{100, 100, 100, 255};
    static constexpr SDL_Color PROGRESS_BAR_TEXT{200, 200, 200, 255};

    static constexpr SDL_Color SUCCESS{0, 255, 100, 255};
    static constexpr SDL_Color ERROR{255, 100, 100, 255};
    static constexpr SDL_Color WARNING{255, 180, 100, 255};
    static constexpr SDL_Color INFO = TEXT_ACCENT;

    // Yes and no share both colours, so the colour shows which answer is selected, not which
    // answer it is.
    static constexpr SDL_Color CONFIRM_YES_SELECTED = SUCCESS;
    static constexpr SDL_Color CONFIRM_YES_UNSELECTED = TEXT_DISABLED;
    static constexpr SDL_Color CONFIRM_NO_SELECTED = SUCCESS;
    static constexpr SDL_Color CONFIRM_NO_UNSELECTED = TEXT_DISABLED;

    static constexpr SDL_Color SCROLL_BAR_BG{40, 40, 40, 255};
    static constexpr SDL_Color SCROLL_BAR_THUMB{80, 80, 80, 255};
    static constexpr SDL_Color SCROLL_BAR_BORDER{60, 60, 60, 255};
};

// SDL_Color is a plain C struct without a comparison of its own. Being in the global namespace
// like SDL_Color, this one is also found from inside templates and other namespaces.
constexpr bool operator==(const SDL_Color& a, const SDL_Color& b) {
    // Alpha counts too: SHADOW_COLOR and OVERLAY_COLOR are both black but differ, 60 against 180.
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// A line of text drawn in a colour of its own (dialog and alert lines).
struct ColoredLine {
    std::string text;
    // Has no default: a line braced with only its text gets 0, 0, 0, 0, which is black with zero
    // alpha.
    SDL_Color color;
};
