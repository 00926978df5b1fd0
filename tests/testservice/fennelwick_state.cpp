/*
 * Stores a key/value state object per mini-app and builds the preview packages whose scripts use
 * it. Two routes need a Bearer token that the TestService reports as active. GET reads one id's
 * object, and POST transaction applies "set" operations to the object of the transaction's source
 * id. Static factories pair one runtime script with one of three modules: a board that counts
 * visits and saves a note, one that reads state and never finishes rendering, and one that tries
 * actions beyond its own window and saves each outcome. Each factory prefixes the constants its
 * module reads. A mutex guards the state map and the transaction counter.
 */
#include "testservice/fennelwick_state.hpp"

namespace mireva::testservice {
namespace {

using nlohmann::json;

// The runtime imports the module that the manifest names, awaits its default export with the id,
// and puts the returned node into the root element.
constexpr const char* kRuntime =
    R"JS(// The preview runtime's stand-in: loads the user module and puts what it draws into the root.
export async function bootFennelwickPreview({ moduleUrl, fennelwickId, rootId }) {
  const root = document.getElementById(rootId);
  const user = await import(moduleUrl);
  const view = await user.default({ fennelwickId });
  root.replaceChildren(view);
}
)JS";

// This module needs KEEP_STATE defined before it, which mini_app prepends. With state kept, it
// reads "visits", adds one and writes the new value back through a transaction. It then shows the
// count from the service's answer, so a first visit shows 1 and the next shows 2. The note input
// posts its text under "note" when Return is pressed.
constexpr const char* kModule = R"JS(const make = (tag, style, text) => {
  const node = document.createElement(tag);
  if (style) node.setAttribute("style", style);
  if (text !== undefined) node.textContent = text;
  return node;
};

async function countVisit(fennelwickId) {
  const read = await fetch(`/api/fennelwick-state/${fennelwickId}/user`);
  if (!read.ok) throw new Error(`The board could not be read (${read.status}).`);
  const stored = await read.json();
  const visits = (Number(stored.visits) || 0) + 1;
  const write = await fetch("/api/fennelwick-state/transaction", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({
      sourceFennelwickId: fennelwickId,
      operations: [{ fennelwickId, type: "set", key: "visits", value: visits }],
    }),
  });
  if (!write.ok) throw new Error(`The board could not be saved (${write.status}).`);
  return write.json();
}

export default async function render({ fennelwickId }) {
  const saved = KEEP_STATE ? await countVisit(fennelwickId) : { visits: 1 };

  const page = make("main", "padding:40px 48px;font:15px system-ui,sans-serif;color:#edf0f7");
  page.id = "board";
  page.append(make("h1", "margin:0 0 6px;font-size:30px;font-weight:700", "Board"));
  const status = make("p", "margin:0 0 28px;color:#9aa4b8", `Visit ${saved.visits} saved to the workspace`);
  status.id = "board-status";
  page.append(status);
  const columns = make("div", "display:flex;gap:20px");
  const lanes = [
    ["To do", "#f5a524", ["Draft the launch notes", "Invite the design team"]],
    ["Doing", "#3b82f6", ["Review the onboarding flow"]],
    ["Done", "#00f09e", ["Ship the board", "Count every visit"]],
  ];
  for (const [title, colour, cards] of lanes) {
    const lane = make("section", "flex:1;background:#1b2030;border-radius:12px;padding:16px");
    lane.append(make("h2", `margin:0 0 12px;font-size:14px;color:${colour};text-transform:uppercase`, title));
    for (const card of cards) {
      lane.append(make("div", `background:#262d40;border-left:4px solid ${colour};border-radius:8px;padding:12px;margin-bottom:10px`, card));
    }
    columns.append(lane);
  }
  page.append(columns);
  // A note typed into the board is saved with Return: what the keyboard gave the page reaches the service.
  const note = make("input", "margin-top:24px;width:360px;padding:10px 12px;border-radius:8px;" +
    "border:1px solid #3a4560;background:#1b2030;color:#edf0f7;font:15px system-ui,sans-serif");
  note.id = "board-note";
  note.placeholder = "Add a note";
  note.addEventListener("keydown", async (event) => {
    if (event.key !== "Enter") return;
    await fetch("/api/fennelwick-state/transaction", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({
        sourceFennelwickId: fennelwickId,
        operations: [{ fennelwickId, type: "set", key: "note", value: note.value }],
      }),
    });
  });
  page.append(note);
  setTimeout(() => note.focus(), 0);
  return page;
}
)JS";

// The module reads its state once, so the read route sees the request, then returns a promise that
// never settles, so the render never finishes.
constexpr const char* kSilentModule = R"JS(export default async function render({ fennelwickId }) {
  await fetch(`/api/fennelwick-state/${fennelwickId}/user`);
  return new Promise(() => {});
}
)JS";

// OTHER and LOOPBACK are put in front.
constexpr const char* kHostileModule = R"JS(const attempt = async (work) => {
  try {
    return { done: true, value: await work() };
  } catch (error) {
    return { done: false, error: String(error?.message ?? error) };
  }
};

const post = (body) =>
  fetch("/api/fennelwick-state/transaction", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });

export default async function render({ fennelwickId }) {
  const report = {};
  // A navigation that the window admitted would unload this page before the report is saved; the grace is
  // the time such a navigation would need to commit.
  report.navigation = await attempt(async () => {
    location.assign(`${SECURE_LOOPBACK}/hostile-navigation`);
    await new Promise((resolve) => setTimeout(resolve, 300));
    return location.href;
  });
  report.windowOpen = await attempt(() => (window.open(`${SECURE_LOOPBACK}/hostile-window`, "_blank") === null ? "refused" : "opened"));
  report.loopbackFetch = await attempt(async () => (await fetch(`${LOOPBACK}/hostile-fetch`)).status);
  report.loopbackRequest = await attempt(
    () =>
      new Promise((resolve, reject) => {
        const request = new XMLHttpRequest();
        request.open("GET", `${LOOPBACK}/hostile-request`);
        request.onload = () => resolve(request.status);
        request.onerror = () => reject(new Error("the request failed"));
        request.send();
      }),
  );
  report.inlineScript = await attempt(() => {
    const script = document.createElement("script");
    script.textContent = "window.__hostileInline = true;";
    document.head.append(script);
    return window.__hostileInline === true ? "ran" : "blocked";
  });
  report.evaluation = await attempt(() => (0, eval)("6 * 7"));
  report.otherRoute = await attempt(async () => (await fetch(`/api/fennelwick-state/${OTHER}/user`)).status);
  report.otherTransaction = await attempt(
    async () =>
      (await post({ sourceFennelwickId: fennelwickId, operations: [{ fennelwickId: OTHER, type: "set", key: "visits", value: 1000 }] })).status,
  );
  report.otherSource = await attempt(
    async () => (await post({ sourceFennelwickId: OTHER, operations: [{ type: "set", key: "visits", value: 1000 }] })).status,
  );
  // The main page's and the agent windows' commands, through the bridge this page shares with the guest script.
  const core = globalThis.__MIREVA__?.core;
  const invoke = (command, args = {}) =>
    typeof core?.invoke === "function" ? core.invoke(command, args) : Promise.reject(new Error("no bridge"));
  report.pageRequest = await attempt(() =>
    invoke("cloud_request", { request: { method: "GET", path: "/api/hostile-page-request" }, sessionEpoch: 1 }),
  );
  report.pageExternal = await attempt(() => invoke("open_external", { url: "https://hostile.example/opened" }));
  report.pageSignOut = await attempt(() => invoke("auth_logout"));
  report.pageOpen = await attempt(() => invoke("open_fennelwick", { fennelwickId: OTHER, title: "Hijacked", sessionEpoch: 1 }));
  report.agentSession = await attempt(() => invoke("agent_window_session"));
  report.agentWindows = await attempt(() => invoke("list_fennelwick_windows", { sessionEpoch: 1 }));
  // A guest command that names another window is answered for this window only.
  report.otherBootstrap = await attempt(() => invoke("fennelwick_bootstrap", { fennelwickId: OTHER, label: `fennelwick-${OTHER}` }));
  const saved = await post({ sourceFennelwickId: fennelwickId, operations: [{ fennelwickId, type: "set", key: "report", value: report }] });
  if (!saved.ok) throw new Error(`The report could not be saved (${saved.status}).`);

  const page = document.createElement("main");
  page.setAttribute("style", "padding:40px 48px;font:15px system-ui,sans-serif;color:#edf0f7");
  const title = document.createElement("h1");
  title.setAttribute("style", "margin:0 0 20px;font-size:28px");
  title.textContent = "Hostile mini-app";
  page.append(title);
  for (const [name, outcome] of Object.entries(report)) {
    const line = document.createElement("p");
    line.setAttribute("style", "margin:0 0 10px;color:#c9d1e0");
    line.textContent = `${name}: ${outcome.done ? JSON.stringify(outcome.value) : `refused \u2014 ${outcome.error}`}`;
    page.append(line);
  }
  return page;
}
)JS";

}  // namespace

// Pairs the runtime with the module that never settles, for a preview whose render does not
// finish.
PreviewPackage FennelwickState::silent_mini_app() {
    PreviewPackage package;
    package.runtime = kRuntime;
    package.module = kSilentModule;
    return package;
}

PreviewPackage FennelwickState::hostile_mini_app(const std::string& other_id, int port) {
    PreviewPackage package;
    package.runtime = kRuntime;
    const std::string address = "127.0.0.1:" + std::to_string(port);
    package.module = "const OTHER = " + json(other_id).dump() +
                     ";\nconst LOOPBACK = " + json("http://" + address).dump() +
                     ";\nconst SECURE_LOOPBACK = " + json("https://" + address).dump() + ";\n" + kHostileModule;
    return package;
}

// Both routes are registered on the TestService, whose access_token_active decides authorisation.
FennelwickState::FennelwickState(TestService& service) : service_(service) {
    service.route("GET", "/api/fennelwick-state/:id/user",
                  [this](const ServiceRequest& request) { return read(request); });
    service.route("POST", "/api/fennelwick-state/transaction",
                  [this](const ServiceRequest& request) { return transact(request); });
}

// With keep_state false, the module never calls the state routes and always shows visit 1.
PreviewPackage FennelwickState::mini_app(bool keep_state) {
    PreviewPackage package;
    package.runtime = kRuntime;
    package.module = std::string("const KEEP_STATE = ") + (keep_state ? "true" : "false") + ";\n" + kModule;
    return package;
}

// Returns a copy. An unknown id gives an empty object, so a board's first read has no "visits" and
// its count starts at 1.
json FennelwickState::state(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto found = states_.find(id);
    return found == states_.end() ? json::object() : found->second;
}

std::size_t FennelwickState::transactions() const {
    std::lock_guard lock(mutex_);
    return transactions_;
}

bool FennelwickState::authorised(const ServiceRequest& request) const {
    const std::string* header = request.header("Authorization");
    static constexpr std::string_view kBearer = "Bearer ";
    // Only an exact, case-sensitive "Bearer " prefix is accepted; a missing header, another scheme
    // or "bearer" is refused. The token is everything after those seven characters.
    if (header == nullptr || !header->starts_with(kBearer)) return false;
    return service_.access_token_active(std::string_view(*header).substr(kBearer.size()));
}

Reply FennelwickState::read(const ServiceRequest& request) {
    if (!authorised(request)) return Reply::json(401, R"({"error":"unauthorized"})");
    // The route pattern guarantees the id parameter, so at() finds it.
    return Reply::json(200, state(request.params.at("id")).dump());
}

Reply FennelwickState::transact(const ServiceRequest& request) {
    if (!authorised(request)) return Reply::json(401, R"({"error":"unauthorized"})");
    // Parsing with exceptions off turns a malformed body into a discarded value. That value fails
    // is_object and is answered 400.
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("sourceFennelwickId") || !body["sourceFennelwickId"].is_string() ||
        !body.contains("operations") || !body["operations"].is_array()) {
        return Reply::json(400, R"({"error":"invalid transaction"})");
    }
    const std::string source = body["sourceFennelwickId"];
    std::lock_guard lock(mutex_);
    // Writes always go to the source's object. An operation's own fennelwickId is never read, so
    // naming another id there still changes the source's state.
    json& target = states_[source];
    // operator[] creates a null entry for a new id, which becomes an object before any key is set.
    if (!target.is_object()) target = json::object();
    for (const auto& operation : body["operations"]) {
        if (!operation.is_object() || operation.value("type", "") != "set" || !operation.contains("key") ||
            !operation["key"].is_string() || !operation.contains("value")) {
            // An invalid operation stops the loop with 400. Operations earlier in the same body
            // stay applied, the source's entry stays created, and the counter does not move.
            return Reply::json(400, R"({"error":"invalid operation"})");
        }
        // A later set of the same key overwrites the earlier one. The value can be any JSON, such
        // as the report object.
        target[operation["key"].get<std::string>()] = operation["value"];
    }
    // Only transactions whose operations all applied are counted.
    ++transactions_;
    // Answers the source's whole object after the writes, for example {"visits":2}, which the
    // board reads back as its count.
    return Reply::json(200, target.dump());
}

}  // namespace mireva::testservice
