// Keyboard input through SendInput.
#include "support/input_script.h"

namespace {

struct modifier_key {
    unsigned bit;
    WORD vk;
};
constexpr modifier_key MODIFIER_KEYS[] = {
    {InputScript::CTRL, VK_CONTROL},
    {InputScript::ALT, VK_MENU},
    {InputScript::SHIFT, VK_SHIFT},
    {InputScript::WIN, VK_LWIN},
};

}  // namespace

void InputScript::push(WORD vk, bool up)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = (WORD)MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    inputs_.push_back(input);
}

InputScript &InputScript::key(WORD vk, unsigned modifiers)
{
    for (const modifier_key &m : MODIFIER_KEYS)
        if (modifiers & m.bit) push(m.vk, false);
    push(vk, false);
    push(vk, true);
    for (size_t i = sizeof(MODIFIER_KEYS) / sizeof(MODIFIER_KEYS[0]); i-- > 0;)
        if (modifiers & MODIFIER_KEYS[i].bit) push(MODIFIER_KEYS[i].vk, true);
    return *this;
}

InputScript &InputScript::type(const std::string &text)
{
    for (char c : text) {
        SHORT scan = VkKeyScanW((WCHAR)(unsigned char)c);
        if (scan == -1) continue;
        unsigned modifiers = 0;
        if (scan & 0x100) modifiers |= SHIFT;
        if (scan & 0x200) modifiers |= CTRL;
        if (scan & 0x400) modifiers |= ALT;
        key((WORD)(scan & 0xFF), modifiers);
    }
    return *this;
}

bool InputScript::send(HWND target) const
{
    HWND top = GetAncestor(target, GA_ROOT);
    SetForegroundWindow(top);
    SetActiveWindow(top);
    SetFocus(target);
    if (inputs_.empty()) return true;
    UINT sent = SendInput((UINT)inputs_.size(), const_cast<INPUT *>(inputs_.data()), sizeof(INPUT));
    return sent == inputs_.size();
}
