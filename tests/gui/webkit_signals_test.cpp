// The host's WebKit signal descriptors hold against WebKitGTK's own record of each signal.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "host/webkit_signals.hpp"
#include "support/signal_records.hpp"

// Each line pairs a C type that the descriptors below use with the GType that WebKitGTK or
// JavaScriptCore registers for it.
GTYPE_OF(JSCValue*, JSC_TYPE_VALUE);
GTYPE_OF(WebKitScriptMessageReply*, WEBKIT_TYPE_SCRIPT_MESSAGE_REPLY);
GTYPE_OF(WebKitLoadEvent, WEBKIT_TYPE_LOAD_EVENT);
GTYPE_OF(WebKitPolicyDecision*, WEBKIT_TYPE_POLICY_DECISION);
GTYPE_OF(WebKitPolicyDecisionType, WEBKIT_TYPE_POLICY_DECISION_TYPE);
GTYPE_OF(WebKitNavigationAction*, WEBKIT_TYPE_NAVIGATION_ACTION);
GTYPE_OF(WebKitPermissionRequest*, WEBKIT_TYPE_PERMISSION_REQUEST);
GTYPE_OF(WebKitDownload*, WEBKIT_TYPE_DOWNLOAD);
GTYPE_OF(WebKitUserContentManager, WEBKIT_TYPE_USER_CONTENT_MANAGER);
GTYPE_OF(WebKitWebView, WEBKIT_TYPE_WEB_VIEW);
GTYPE_OF(WebKitWebContext, WEBKIT_TYPE_WEB_CONTEXT);

namespace mireva::test {
namespace {

// Each descriptor has its own EXPECT_TRUE, so a mismatch is reported by itself and does not stop
// the others from being checked against the signal GLib records.
TEST(HostWebKitSignals, EachDescriptorIsTheSignalWebKitKnows) {
    using namespace host::webkit_signals;
    EXPECT_TRUE(matches_glib(script_message_with_reply_received));
    EXPECT_TRUE(matches_glib(load_changed));
    EXPECT_TRUE(matches_glib(decide_policy));
    EXPECT_TRUE(matches_glib(create));
    EXPECT_TRUE(matches_glib(permission_request));
    EXPECT_TRUE(matches_glib(download_started));
}

}  // namespace
}  // namespace mireva::test
