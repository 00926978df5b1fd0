#pragma once
// Runs an alert of the desktop services as a modal GtkMessageDialog and answers what the user chose.

#include "services/alerts.hpp"

namespace mireva::native {

// Main thread only. Runs a nested main loop until the user answers; Escape or closing the dialog is a
// dismissal (button -1).
AlertAnswer run_gtk_alert(const AlertSpec& spec);

// Main thread only. Ends every alert that is up as a dismissal and answers every later one the same way at
// once, without showing it: the application is quitting.
void end_alerts_for_quit();

}  // namespace mireva::native
