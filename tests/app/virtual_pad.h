// A handheld's built-in pad as SDL's virtual joystick: with a game-controller mapping of its own
// (A and B, X and Y swapped against SDL's order, the d-pad on a hat, as handheld mappings often
// have it), or without any mapping.
#pragma once

#include <SDL.h>

#include <string>

namespace virtual_pad {

// Joystick button numbers of the mapped pad's named buttons.
enum Button : int { B = 0, A = 1, Y = 2, X = 3, L = 4, R = 5, SELECT = 6, START = 7, GUIDE = 8 };
constexpr int BUTTON_COUNT = 10;
constexpr const char* MAPPED_NAME = "Test Handheld Pad";
constexpr const char* UNMAPPED_NAME = "Test Plain Stick";

inline std::string guid_of(int device_index) {
    char text[33];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(device_index), text, sizeof text);
    return text;
}

// The mapping the mapped pad gets, as SDL_GameControllerAddMapping takes it.
inline std::string mapping_for(int device_index) {
    return guid_of(device_index) + "," + MAPPED_NAME +
           ",a:b1,b:b0,x:b3,y:b2,leftshoulder:b4,rightshoulder:b5,back:b6,start:b7,guide:b8,"
           "dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,";
}

// Attaches a pad and returns its device index, -1 on failure (SDL_GetError says why). The joystick
// subsystem must be running. SDL applies an added mapping only to a device whose identity carries
// a vendor and product, and gives a virtual device of unknown type no mapping of its own.
inline int attach(bool mapped) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.nbuttons = BUTTON_COUNT;
    desc.nhats = 1;
    desc.vendor_id = 0x1209;
    desc.product_id = mapped ? 0x7001 : 0x7002;
    desc.name = mapped ? MAPPED_NAME : UNMAPPED_NAME;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0 || !mapped) return index;
    return SDL_GameControllerAddMapping(mapping_for(index).c_str()) < 0 ? -1 : index;
}

}  // namespace virtual_pad
