import Box from "@mui/material/Box";
import Typography from "@mui/material/Typography";
import { Component, type ReactNode } from "react";
import { SecondaryButton } from "./buttons";
import { desktopTokens } from "../tokens";

export interface ViewErrorBoundaryProps {
  children?: ReactNode;
  /** Called each time the panel has replaced a failed view (its module did not load, or it threw). */
  onFailure?: () => void;
}

/**
 * Keeps a view's rendering failure inside the page: the account lives in the native host, so the
 * user only needs a way to try the view again.
 */
export class ViewErrorBoundary extends Component<ViewErrorBoundaryProps, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  // Runs once the panel is on the page, in the same commit that put it there.
  override componentDidCatch() {
    this.props.onFailure?.();
  }

  // The failed view was unmounted when the panel replaced it, so clearing the flag mounts it afresh.
  private readonly retry = () => this.setState({ failed: false });

  override render() {
    if (!this.state.failed) return this.props.children;
    return (
      <Box role="alert" sx={{ p: 4, color: desktopTokens.text.primary }}>
        <Typography variant="h6" component="h1">
          This view could not be loaded
        </Typography>
        <Typography sx={{ color: desktopTokens.text.secondary, my: 2 }}>
          Your account is still managed by the native host. You can retry this view.
        </Typography>
        <SecondaryButton onClick={this.retry}>Retry</SecondaryButton>
      </Box>
    );
  }
}
