/**
 * The object the desktop host injects into every page before any page script runs. Only the native
 * bridge (./native.ts) may touch it; everything else goes through `invokeNative` and `listenNative`.
 */
export interface NativeEvent {
  event: string;
  payload: unknown;
}

export interface NativeHost {
  core?: {
    /** Resolves with the command's JSON answer; rejects with the command's error text (a string). */
    invoke?: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  };
  event?: {
    /** Resolves with the function that stops listening; rejects with a text when the host refuses. */
    listen?: (
      event: string,
      handler: (event: NativeEvent) => void,
      options?: { target?: string },
    ) => Promise<() => void>;
  };
}

declare global {
  interface Window {
    __MIREVA__?: NativeHost;
  }
}

export function nativeHost(): NativeHost | undefined {
  return typeof window === "undefined" ? undefined : window.__MIREVA__;
}
