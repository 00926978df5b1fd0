// Reading and verifying preview manifests, and what the launcher is told about each build.

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fennelwick/package/preview_manifest.hpp"

namespace mireva::test {
namespace {

const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kKey = "a3f1c2d4e5b6a7980123456789abcdef0123456789abcdef0123456789ABCDEF";

nlohmann::ordered_json ready_manifest() {
    return {{"fennelwickId", kId},
            {"status", "ready"},
            {"runtimeUrl", "/api/fennelwicks/" + kId + "/preview-runtime/v2_0-rc"},
            {"runtimeVersion", "v2_0-rc"},
            {"moduleUrl", "/api/fennelwicks/" + kId + "/preview-artifacts/" + kKey + "/user.mjs"},
            {"buildKey", kKey}};
}

struct ManifestCase {
    const char* name;
    std::function<void(nlohmann::ordered_json&)> edit;
    const char* verify_text;  // nullptr: verified
    const char* reason;       // nullptr: launchable
};

TEST(PreviewManifest, EachStatusAndFieldFaultGivesItsTextAndItsReason) {
    const std::string other_id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    auto status = [](const char* word) { return [word](nlohmann::ordered_json& m) { m["status"] = word; }; };
    auto field = [](const char* key, nlohmann::ordered_json value) {
        return [key, value](nlohmann::ordered_json& m) { m[key] = value; };
    };
    auto drop = [](const char* key) { return [key](nlohmann::ordered_json& m) { m.erase(key); }; };
    const std::string base = "/api/fennelwicks/" + kId;
    const ManifestCase cases[] = {
        {"ready", [](auto&) {}, nullptr, nullptr},
        {"other id, even ready", field("fennelwickId", other_id), kManifestOtherFennelwickText, kReasonUnavailable},
        {"other id beats status",
         [&](auto& m) {
             m["fennelwickId"] = other_id;
             m["status"] = "error";
         },
         kManifestOtherFennelwickText, kReasonUnavailable},
        {"error", status("error"), kManifestUnavailableText, kReasonBuildFailed},
        {"legacy", status("legacy"), kManifestLegacyText, kReasonNotBuilt},
        {"awaiting_build", status("awaiting_build"), kManifestBuildingText, kReasonNotBuilt},
        {"pending", status("pending"), kManifestBuildingText, kReasonBuilding},
        {"building", status("building"), kManifestBuildingText, kReasonBuilding},
        {"no_version", status("no_version"), kManifestNoVersionText, kReasonNoVersion},
        {"unknown word", status("archived"), kManifestUnavailableText, kReasonUnavailable},
        {"status in upper case", status("READY"), kManifestUnavailableText, kReasonUnavailable},
        {"status checked before the fields",
         [&](auto& m) {
             m["status"] = "pending";
             m["buildKey"] = nullptr;
         },
         kManifestBuildingText, kReasonBuilding},
        {"build key of 63 digits", field("buildKey", kKey.substr(1)), kManifestBuildKeyText, kReasonUnavailable},
        {"build key of 65 digits", field("buildKey", kKey + "0"), kManifestBuildKeyText, kReasonUnavailable},
        {"build key with a g", field("buildKey", "g" + kKey.substr(1)), kManifestBuildKeyText, kReasonUnavailable},
        {"build key null", field("buildKey", nullptr), kManifestBuildKeyText, kReasonUnavailable},
        {"build key absent", drop("buildKey"), kManifestBuildKeyText, kReasonUnavailable},
        {"runtime version of 129", field("runtimeVersion", std::string(129, 'v')), kManifestRuntimeVersionText,
         kReasonUnavailable},
        {"runtime version with a dot", field("runtimeVersion", "1.2"), kManifestRuntimeVersionText, kReasonUnavailable},
        {"runtime version empty", field("runtimeVersion", ""), kManifestRuntimeVersionText, kReasonUnavailable},
        {"runtime version absent", drop("runtimeVersion"), kManifestRuntimeVersionText, kReasonUnavailable},
        {"runtime version checked before URLs",
         [](auto& m) {
             m["runtimeVersion"] = "a/b";
             m["runtimeUrl"] = nullptr;
         },
         kManifestRuntimeVersionText, kReasonUnavailable},
        {"runtime version of 128",
         [&](auto& m) {
             const std::string v(128, '7');
             m["runtimeVersion"] = v;
             m["runtimeUrl"] = base + "/preview-runtime/" + v;
         },
         nullptr, nullptr},
        {"runtime URL with a query", field("runtimeUrl", base + "/preview-runtime/v2_0-rc?x=1"),
         kManifestArtifactUrlsText, kReasonUnavailable},
        {"runtime URL with a host", field("runtimeUrl", "https://evil.test" + base + "/preview-runtime/v2_0-rc"),
         kManifestArtifactUrlsText, kReasonUnavailable},
        {"module URL of another build",
         field("moduleUrl", base + "/preview-artifacts/" + kKey.substr(1) + "0/user.mjs"), kManifestArtifactUrlsText,
         kReasonUnavailable},
        {"module URL with the key in lower case",
         field("moduleUrl",
               base + "/preview-artifacts/a3f1c2d4e5b6a7980123456789abcdef0123456789abcdef0123456789abcdef/user.mjs"),
         kManifestArtifactUrlsText, kReasonUnavailable},
        {"module URL null", field("moduleUrl", nullptr), kManifestArtifactUrlsText, kReasonUnavailable},
        {"runtime URL absent", drop("runtimeUrl"), kManifestArtifactUrlsText, kReasonUnavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto body = ready_manifest();
        c.edit(body);
        auto manifest = read_preview_manifest(body.dump());
        ASSERT_TRUE(manifest.ok()) << manifest.error();
        auto verified = verify_manifest(*manifest, kId);
        auto availability = preview_availability(kId, *manifest);
        EXPECT_EQ(availability.id, kId);
        if (c.verify_text == nullptr) {
            ASSERT_TRUE(verified.ok()) << verified.error();
            EXPECT_TRUE(availability.launchable);
            EXPECT_EQ(availability.unavailable_reason, std::nullopt);
        } else {
            ASSERT_FALSE(verified.ok());
            EXPECT_EQ(verified.error(), c.verify_text);
            EXPECT_FALSE(availability.launchable);
            EXPECT_EQ(availability.unavailable_reason, std::optional<std::string>(c.reason));
        }
    }
}

TEST(PreviewManifest, AVerifiedManifestCarriesThePathsItDerivedAndTheKeyAsWritten) {
    auto manifest = read_preview_manifest(ready_manifest().dump());
    ASSERT_TRUE(manifest.ok());
    auto verified = verify_manifest(*manifest, kId);
    ASSERT_TRUE(verified.ok());
    EXPECT_EQ(verified->build_key, kKey);
    EXPECT_EQ(verified->runtime_version, "v2_0-rc");
    EXPECT_EQ(verified->runtime_path, "/api/fennelwicks/" + kId + "/preview-runtime/v2_0-rc");
    EXPECT_EQ(verified->module_path, "/api/fennelwicks/" + kId + "/preview-artifacts/" + kKey + "/user.mjs");
    // The id is compared as sent: the same UUID in upper case is another Fennelwick.
    EXPECT_EQ(verify_manifest(*manifest, "0F8FAD5B-D9CB-469F-A165-70867728950E").error(), kManifestOtherFennelwickText);
}

TEST(PreviewManifest, TheBodyIsReadStrictlyAndUnknownKeysAreIgnored) {
    const std::string ok_body = ready_manifest().dump();
    struct BodyCase {
        std::string body;
        bool valid;
    };
    const BodyCase cases[] = {
        {ok_body, true},
        {"  " + ok_body + " \n\t", true},
        {R"({"fennelwickId":"x","status":"ready","extra":{"deep":[1,2,{"a":null}]},"buildKey":null})", true},
        {R"({"fennelwickId":"x","status":"error"})", true},
        {R"({"fennelwickId":"x","status":"ready","status":"error"})", false},
        {R"({"fennelwickId":"x","status":"ready","extra":1,"extra":2})", false},
        {ok_body + "x", false},
        {ok_body + "{}", false},
        {R"({"status":"ready"})", false},
        {R"({"fennelwickId":"x"})", false},
        {R"({"fennelwickId":null,"status":"ready"})", false},
        {R"({"fennelwickId":"x","status":1})", false},
        {R"({"fennelwickId":"x","status":"ready","buildKey":64})", false},
        {R"({"fennelwickId":"x","status":"ready","runtimeUrl":["/a"]})", false},
        {R"({"fennelwickId":"x","status":"ready","moduleUrl":false})", false},
        {R"({"fennelwickId":"x","status":"ready","runtimeVersion":{}})", false},
        {R"(["fennelwickId","status"])", false},
        {"", false},
        {"\xEF\xBB\xBF" + ok_body, false},
        {R"({"fennelwickId":"x\u0000","status":"ready"})", true},
        {"{\"fennelwickId\":\"\xC3\x28\",\"status\":\"ready\"}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(read_preview_manifest(c.body).ok(), c.valid);
    }
}

TEST(PreviewManifest, AvailabilityIsWrittenWithItsKeysInOrder) {
    EXPECT_EQ(preview_availability_json({kId, true, std::nullopt}).dump(),
              R"({"id":")" + kId + R"(","launchable":true,"unavailableReason":null})");
    EXPECT_EQ(preview_availability_json({kId, false, std::string(kReasonBuilding)}).dump(),
              R"({"id":")" + kId + R"(","launchable":false,"unavailableReason":"Preview building"})");
}

}  // namespace
}  // namespace mireva::test
