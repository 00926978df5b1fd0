import Star from "@mui/icons-material/Star";
import { ThemeProvider } from "@mui/material/styles";
import { fireEvent, render, screen } from "@testing-library/react";
import type { ReactElement } from "react";
import { describe, expect, it, vi } from "vitest";
import { desktopTheme } from "../theme";
import { PrimaryButton, SecondaryButton } from "./buttons";
import { EmptyState, PageHeader, SectionHeader } from "./headers";
import { LetterAvatar } from "./LetterAvatar";
import { ListRowSkeleton } from "./ListRowSkeleton";
import { StatusChip } from "./StatusChip";
import { SelectableRow, SurfaceCard } from "./surfaces";

const themed = (element: ReactElement) => render(<ThemeProvider theme={desktopTheme}>{element}</ThemeProvider>);

describe("the presentational components", () => {
  // React and MUI report invalid props, nesting and keys through console.error in development builds.
  it.each<[string, ReactElement]>([
    ["SurfaceCard", <SurfaceCard variant="warning" onClick={() => {}}>card</SurfaceCard>],
    ["SelectableRow", <SelectableRow selected onClick={() => {}}>row</SelectableRow>],
    ["StatusChip", <StatusChip label="Ready" variant="success" size="small" icon={<Star />} />],
    ["PageHeader", <PageHeader icon={<Star />} iconVariant="info" title="Apps" subtitle="All of them" subtitleMaxLines={2} action={<button>Add</button>} />],
    ["EmptyState", <EmptyState icon={<Star />} title="Nothing here" description="Add one" action={<button>Add</button>} />],
    ["SectionHeader", <SectionHeader title="Starred" description="Yours" icon={<Star />} count={3} iconVariant="success" reserveHeight />],
    ["LetterAvatar", <LetterAvatar variant="secondary" size="large">AL</LetterAvatar>],
    ["PrimaryButton", <PrimaryButton startIcon={<Star />} fullWidth disabled>Go</PrimaryButton>],
    ["SecondaryButton", <SecondaryButton size="small">Cancel</SecondaryButton>],
    ["ListRowSkeleton", <ListRowSkeleton showChip={false} />],
  ])("%s renders without a React or MUI complaint", (_name, element) => {
    const complaints = vi.spyOn(console, "error");
    const warnings = vi.spyOn(console, "warn");
    themed(element);
    expect(complaints).not.toHaveBeenCalled();
    expect(warnings).not.toHaveBeenCalled();
  });

  it("gives SurfaceCard a pointer only when it can be clicked", () => {
    themed(
      <>
        <SurfaceCard>still</SurfaceCard>
        <SurfaceCard onClick={() => {}}>clickable</SurfaceCard>
      </>,
    );
    expect(getComputedStyle(screen.getByText("still")).cursor).toBe("default");
    expect(getComputedStyle(screen.getByText("clickable")).cursor).toBe("pointer");
  });

  it("lets a clickable SelectableRow be used from the keyboard, and marks it selected", () => {
    const onClick = vi.fn();
    themed(<SelectableRow selected onClick={onClick}>Production</SelectableRow>);
    const row = screen.getByRole("button", { name: "Production" });
    expect(row.getAttribute("aria-pressed")).toBe("true");
    expect(row.tabIndex).toBe(0);
    fireEvent.keyDown(row, { key: "Enter" });
    fireEvent.keyDown(row, { key: " " });
    fireEvent.keyDown(row, { key: "a" });
    expect(onClick).toHaveBeenCalledTimes(2);
    expect(getComputedStyle(row).borderColor).toBe("rgb(16, 185, 129)"); // desktopTokens.success
  });

  it("renders SectionHeader as one plain row unless it has more than a title and an action", () => {
    const { container, rerender } = themed(<SectionHeader title="Recent" action={<button>All</button>} />);
    expect(container.querySelector("h6, .MuiTypography-subtitle2")?.textContent).toBe("Recent");
    rerender(
      <ThemeProvider theme={desktopTheme}>
        <SectionHeader title="Recent" count={4} description="Opened lately" />
      </ThemeProvider>,
    );
    expect(container.querySelector(".MuiTypography-subtitle2")).toBeNull();
    expect(screen.getByText("4")).toBeTruthy();
    expect(screen.getByText("Opened lately")).toBeTruthy();
  });
});
