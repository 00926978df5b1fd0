import { lazy, Suspense, useState, type ComponentType } from "react";
import { DesktopLoadingView } from "./DesktopLoadingView";

/**
 * A view whose module loads on demand, showing `DesktopLoadingView` meanwhile. A module that fails to
 * load throws while rendering, so the surrounding error boundary shows it; each mount loads afresh,
 * so the boundary's Retry really tries the module again instead of replaying the old failure.
 */
export function lazyView(load: () => Promise<ComponentType>): ComponentType {
  function LazyView() {
    const [View] = useState(() => lazy(() => load().then((component) => ({ default: component }))));
    return (
      <Suspense fallback={<DesktopLoadingView />}>
        <View />
      </Suspense>
    );
  }
  return LazyView;
}
