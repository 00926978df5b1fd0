#pragma once
// Connect links (com.halvoranlabs.mireva.desktop://connect?url=...): adding or switching to a deployment
// from outside, after the user confirms it in a native prompt.

#include <string>

#include "runtime/runtime.hpp"

namespace mireva {

struct App;

// No page started this change, so every failure is shown in an alert; declining is silent. The page starts
// sign-in itself when it hears desktop-deployment-changed with signIn true.
rt::Task<void> run_connect_link(App& app, std::string url_text);

}  // namespace mireva
