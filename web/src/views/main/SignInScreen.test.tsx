import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { DeploymentSummary } from "../../account/desktopConfig";
import { SignInScreen, type SignInScreenProps } from "./SignInScreen";

const deployment = (key: string, extra: Partial<DeploymentSummary> = {}): DeploymentSummary => ({
  key,
  name: `Name ${key}`,
  host: `${key}.example.test`,
  url: `https://${key}.example.test/`,
  builtIn: false,
  selected: false,
  ...extra,
});
const BUILT_IN = deployment("main", { builtIn: true, selected: true });
const OTHER = deployment("lab");

function renderScreen(props: Partial<SignInScreenProps> = {}) {
  const callbacks = {
    onSignIn: vi.fn(),
    onCancel: vi.fn(),
    onReconnect: vi.fn(),
    onDismissError: vi.fn(),
    onDismissWarning: vi.fn(),
    onSelectDeployment: vi.fn(),
    onAddDeployment: vi.fn(),
    onRemoveDeployment: vi.fn(),
  };
  render(
    <SignInScreen disabled={false} busy={false} pendingLogin={false} canReconnect={false} error={null} warning={null} {...callbacks} {...props} />,
  );
  return callbacks;
}

const pickerButton = () => screen.queryByRole("button", { name: /^Deployment, / });

function openMenu() {
  fireEvent.click(pickerButton()!);
  return screen.getByRole("menu");
}

describe("the deployment picker on the sign-in screen", () => {
  it.each<[string, DeploymentSummary[], boolean, string | null]>([
    ["no deployments", [], true, null],
    ["one deployment, adding not allowed", [BUILT_IN], false, null],
    ["one deployment, adding allowed", [BUILT_IN], true, "Deployment, Name main, main.example.test"],
    ["two deployments, the selected one shown", [OTHER, BUILT_IN], false, "Deployment, Name main, main.example.test"],
    ["none marked selected: the first shown", [OTHER, deployment("x")], false, "Deployment, Name lab, lab.example.test"],
  ])("%s", (_, deployments, canAddDeployments, label) => {
    renderScreen({ deployments, canAddDeployments });
    expect(pickerButton()?.getAttribute("aria-label") ?? null).toBe(label);
  });

  it("lists every deployment with a check on the selected one; choosing another selects it, the selected one does nothing", () => {
    const { onSelectDeployment } = renderScreen({ deployments: [BUILT_IN, OTHER] });
    const menu = openMenu();
    const items = within(menu).getAllByRole("menuitem");
    expect(items.map((item) => item.textContent)).toEqual(["Name mainmain.example.test", "Name lablab.example.test"]);
    expect(within(items[0]).getByLabelText("Selected")).toBeTruthy();
    expect(within(items[1]).queryByLabelText("Selected")).toBeNull();
    fireEvent.click(items[0]);
    fireEvent.click(within(openMenu()).getAllByRole("menuitem")[1]);
    expect(onSelectDeployment.mock.calls).toEqual([["lab"]]);
  });

  it.each<[string, DeploymentSummary[], string[]]>([
    ["a built-in selected deployment offers no removal", [BUILT_IN, OTHER], ["Add deployment…"]],
    ["an added selected deployment can be removed", [{ ...BUILT_IN, selected: false }, { ...OTHER, selected: true }], ["Add deployment…", "Remove Name lab…"]],
  ])("with adding allowed, %s", (_, deployments, extraItems) => {
    const { onAddDeployment, onRemoveDeployment } = renderScreen({ deployments, canAddDeployments: true });
    const items = within(openMenu()).getAllByRole("menuitem").slice(deployments.length);
    expect(items.map((item) => item.textContent)).toEqual(extraItems);
    for (const item of items) fireEvent.click(item);
    expect(onAddDeployment).toHaveBeenCalledTimes(1);
    expect(onRemoveDeployment.mock.calls).toEqual(extraItems.length > 1 ? [["lab"]] : []);
  });

  it.each<[string, Partial<SignInScreenProps>]>([
    ["busy", { busy: true }],
    ["a sign-in is pending", { pendingLogin: true }],
  ])("is disabled while %s", (_, props) => {
    renderScreen({ deployments: [BUILT_IN, OTHER], ...props });
    expect((pickerButton() as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("the sign-in screen's controls", () => {
  it.each<[string, Partial<SignInScreenProps>, boolean]>([
    ["idle", {}, false],
    ["disabled", { disabled: true }, true],
    ["busy", { busy: true }, true],
  ])("the sign-in button when %s", (_, props, disabled) => {
    const { onSignIn } = renderScreen(props);
    const button = screen.getByRole("button", { name: "Sign in with Mireva" }) as HTMLButtonElement;
    expect(button.disabled).toBe(disabled);
    fireEvent.click(button);
    expect(onSignIn).toHaveBeenCalledTimes(disabled ? 0 : 1);
  });

  it("while a sign-in is pending: the waiting line and Cancel instead of the button and the note", () => {
    const { onCancel } = renderScreen({ pendingLogin: true });
    expect(screen.queryByRole("button", { name: "Sign in with Mireva" })).toBeNull();
    expect(screen.queryByText(/Sign-in opens in your browser/)).toBeNull();
    expect(within(screen.getByRole("status")).getByText("Complete sign-in in your browser, then return to Mireva.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it.each<[string, Partial<SignInScreenProps>, string, "onDismissError" | "onDismissWarning"]>([
    ["an error", { error: "Broken." }, "Dismiss error", "onDismissError"],
    ["a warning", { warning: "Careful." }, "Dismiss warning", "onDismissWarning"],
  ])("%s shows in an alert whose close control is labelled for it", (_, props, label, callback) => {
    const callbacks = renderScreen(props);
    expect(screen.getByRole("alert").textContent).toBe(props.error ?? props.warning);
    fireEvent.click(screen.getByRole("button", { name: label }));
    expect(callbacks[callback]).toHaveBeenCalledTimes(1);
  });

  it("Reconnect, when offered, calls its callback", () => {
    const { onReconnect } = renderScreen({ canReconnect: true });
    fireEvent.click(screen.getByRole("button", { name: "Reconnect to native host" }));
    expect(onReconnect).toHaveBeenCalledTimes(1);
  });
});
