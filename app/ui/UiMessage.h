#pragma once

#include <functional>
#include <string>

enum class MessageIcon
{
    Information,
    Question,
    Error,
};

// Shows a message box with an OK button. The window code shows it with wxWidgets; tests record the calls.
using ShowMessageFn =
    std::function<void(const std::string& text, const std::string& caption, MessageIcon icon)>;
