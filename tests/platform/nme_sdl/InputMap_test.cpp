/*
 * Checks the conversions from SDL's keys, modifiers, buttons and wheel amounts to the toolkit's
 * values, and the helpers for text, skin scale and startup errors. Tables pair inputs with
 * expected results, and the functions are called directly, so no window or event loop is needed.
 * The wheel counter is the one converter here that carries state from call to call, so each of its
 * rows starts with a new one.
 */
#include <gtest/gtest.h>

#include "platform/nme/sdl/InputMap.h"
#include "platform/nme/sdl/StartupFailure.h"
#include "platform/nme/sdl/TextAndScale.h"

namespace nme::sdl {
namespace {

TEST(InputMap, KeyCodes) {
  struct Case {
    SDL_Keycode key;
    int code;
  } cases[] = {
      {SDLK_BACKSPACE, 8},      {SDLK_TAB, 9},          {SDLK_RETURN, 13},    {SDLK_KP_ENTER, 13},
      {SDLK_LSHIFT, 16},        {SDLK_RSHIFT, 16},      {SDLK_LCTRL, 17},     {SDLK_RCTRL, 17},
      {SDLK_LALT, 18},          {SDLK_RALT, 18},        {SDLK_ESCAPE, 27},    {SDLK_SPACE, 32},
      {SDLK_PAGEUP, 33},        {SDLK_PAGEDOWN, 34},    {SDLK_END, 35},       {SDLK_HOME, 36},
      {SDLK_LEFT, 37},          {SDLK_UP, 38},          {SDLK_RIGHT, 39},     {SDLK_DOWN, 40},
      {SDLK_DELETE, 46},        {SDLK_0, 48},           {SDLK_9, 57},         {SDLK_a, 65},
      {SDLK_v, 86},             {SDLK_z, 90},           {SDLK_F1, 112},       {SDLK_F12, 123},
      {SDLK_LEFTBRACKET, 219},  {SDLK_RIGHTBRACKET, 221},
      // no code: the program does not use these
      {SDLK_F13, 0},            {SDLK_UNKNOWN, 0},      {SDLK_CAPSLOCK, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(keyCodeFor(c.key), c.code) << SDL_GetKeyName(c.key);
  // Every digit, letter and function key has its own code.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(keyCodeFor(SDLK_0 + i), 48 + i);
  // SDL's letter keys have the values of the lower-case characters in sequence, so adding i walks
  // the alphabet. The expected codes are those of the capitals: 65 is 'A'.
  for (int i = 0; i < 26; ++i) EXPECT_EQ(keyCodeFor(SDLK_a + i), 65 + i);
  const SDL_Keycode fkeys[] = {SDLK_F1, SDLK_F2, SDLK_F3, SDLK_F4,  SDLK_F5,  SDLK_F6,
                               SDLK_F7, SDLK_F8, SDLK_F9, SDLK_F10, SDLK_F11, SDLK_F12};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(keyCodeFor(fkeys[i]), 112 + i);
}

TEST(InputMap, CharCodesModifiersAndButtons) {
  EXPECT_EQ(charCodeFor(SDLK_v, false), 'v');
  EXPECT_EQ(charCodeFor(SDLK_v, true), 'V');
  EXPECT_EQ(charCodeFor(SDLK_SPACE, true), ' ');
  // A key that types no character gives 0. Delete needs its own check, since its SDL key code is
  // the ASCII control character 127 and could pass for a character.
  EXPECT_EQ(charCodeFor(SDLK_LEFT, false), 0);
  EXPECT_EQ(charCodeFor(SDLK_DELETE, false), 0);

  struct Case {
    Uint16 mod;
    bool shift, ctrl, alt;
  } mods[] = {
      {KMOD_NONE, false, false, false}, {KMOD_LSHIFT, true, false, false}, {KMOD_RSHIFT, true, false, false},
      {KMOD_LCTRL, false, true, false}, {KMOD_RCTRL, false, true, false},  {KMOD_LALT, false, false, true},
      {KMOD_RALT, false, false, true},  {KMOD_NUM | KMOD_CAPS, false, false, false},
      {KMOD_LSHIFT | KMOD_RCTRL | KMOD_LALT, true, true, true},
  };
  // The left or the right key alone is enough to set a modifier, and the lock keys set none:
  // KMOD_NUM with KMOD_CAPS leaves all three flags false.
  for (const Case& c : mods) {
    const KeyModifiers m = modifiersFor(c.mod);
    EXPECT_EQ(m.shift, c.shift) << c.mod;
    EXPECT_EQ(m.ctrl, c.ctrl) << c.mod;
    EXPECT_EQ(m.alt, c.alt) << c.mod;
  }

  EXPECT_EQ(buttonFor(SDL_BUTTON_LEFT), MouseButton::Left);
  EXPECT_EQ(buttonFor(SDL_BUTTON_MIDDLE), MouseButton::Middle);
  EXPECT_EQ(buttonFor(SDL_BUTTON_RIGHT), MouseButton::Right);
  // The extra buttons have no counterpart in MouseButton, so the caller gets an empty optional and
  // has to check it before use.
  EXPECT_EQ(buttonFor(SDL_BUTTON_X1), std::nullopt);
  EXPECT_EQ(buttonFor(SDL_BUTTON_X2), std::nullopt);
}

TEST(InputMap, WheelNotches) {
  // amounts go in one after the other, and notches holds the whole steps expected back from each
  // call.
  struct Case {
    const char* what;
    std::vector<double> amounts;
    std::vector<int> notches;
  } cases[] = {
      {"one up, one down", {1, -1}, {1, -1}},
      {"a fast spin", {3}, {3}},
      {"zero (horizontal-only scroll)", {0, 0}, {0, 0}},
      {"fractions add up", {0.4, 0.4, 0.4}, {0, 0, 1}},
      {"fractions downwards", {-0.5, -0.5, -0.25}, {0, -1, 0}},
      {"a turn back cancels the fraction", {0.75, -0.75, 0.5}, {0, 0, 0}},
      {"no number", {std::numeric_limits<double>::quiet_NaN(), 1}, {0, 1}},
  };
  for (const Case& c : cases) {
    // The fraction carries over between calls: 0.4 and 0.4 make 0.8 and no notch, and the third
    // 0.4 makes 1.2 and gives 1. Downwards, -0.5 twice gives -1. A NaN counts as nothing and must
    // not spoil the sum, so the 1 after it still gives 1.
    WheelNotches w;
    for (size_t i = 0; i < c.amounts.size(); ++i) EXPECT_EQ(w.add(c.amounts[i]), c.notches[i]) << c.what << " #" << i;
  }
}

TEST(TextAndScale, ValidUtf8) {
  // This is U+FFFD, the replacement character, in UTF-8. It stands in for each rejected byte, not
  // for a whole bad sequence: the three bytes of the surrogate give three of them. A good byte
  // after a broken start is kept, as the "(" shows.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Corvane - hive 12.jpg", "Corvane - hive 12.jpg"},
      {"Wabe \xC3\xA4 \xE2\x82\xAC \xF0\x9F\x90\x9D", "Wabe \xC3\xA4 \xE2\x82\xAC \xF0\x9F\x90\x9D"},
      {"hive \xFF.jpg", "hive " + r + ".jpg"},
      {"latin1 \xE4", "latin1 " + r},                         // cut at the end
      {"\xC3(", r + "("},                                     // bad continuation
      {"\xC0\xAF", r + r},                                    // overlong '/'
      {"\xED\xA0\x80", r + r + r},                            // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},                    // above U+10FFFF
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(validUtf8(c.in), c.out) << c.in;
}

TEST(TextAndScale, SkinScaleFromDpiAndOverride) {
  // The scale is dpi / 96 but not below 1: 144 gives 1.5 and 72 gives 1, as does a missing or zero
  // dpi. An override wins if all of it reads as a positive number, so "1" at 192 dpi gives 1. With
  // "", "x", "0", "-1" or "2x" the dpi decides, which gives 2.
  struct Case {
    std::optional<double> dpi;
    std::optional<std::string> override;
    double scale;
  } cases[] = {
      {96, std::nullopt, 1},     {192, std::nullopt, 2},   {144, std::nullopt, 1.5}, {72, std::nullopt, 1},
      {std::nullopt, std::nullopt, 1}, {0, std::nullopt, 1}, {96, "2", 2},         {192, "1", 1},
      {192, "1.25", 1.25},       {192, "", 2},             {192, "x", 2},            {192, "0", 2},
      {192, "-1", 2},            {192, "2x", 2},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(skinScaleFor(c.dpi, c.override), c.scale)
        << (c.dpi ? *c.dpi : -1) << " " << (c.override ? *c.override : "<none>");
}

TEST(StartupFailure, BoxOnlyWhenSomeoneCanAnswerIt) {
  struct Case {
    bool ci, display, box;
  } cases[] = {{false, true, true}, {true, true, false}, {false, false, false}, {true, false, false}};
  // The message goes to stderr in all four cases, and the box is an addition for a run that has a
  // display and is not on CI.
  for (const Case& c : cases) {
    EXPECT_EQ(errorBoxWanted(c.ci, c.display), c.box);
    std::vector<std::pair<std::string, std::string>> shown;
    testing::internal::CaptureStderr();
    // The callback takes the place of the real box, so the test can record title and message
    // without opening one.
    reportStartupFailure("Could not create cache directory", c.ci, c.display,
                         [&](const std::string& t, const std::string& m) { shown.emplace_back(t, m); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Could not create cache directory"), std::string::npos);
    // This must be an ASSERT, because shown[0] is read below and would be out of range if no box
    // had been asked for.
    ASSERT_EQ(shown.size(), c.box ? 1u : 0u) << c.ci << c.display;
    if (c.box) {
      EXPECT_EQ(shown[0].first, "Error");
      EXPECT_EQ(shown[0].second, "Could not create cache directory");
    }
  }
}

}  // namespace
}  // namespace nme::sdl
