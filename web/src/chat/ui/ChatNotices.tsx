import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import { useState } from "react";
import { desktopTokens } from "../../kit";
import type { ChatNotice } from "../chatNotice";

/** The notices about the user's messages, each with the text it keeps, to read, select or copy, until closed. */
export function ChatNotices({ notices, onClose }: { notices: ChatNotice[]; onClose: (id: number) => void }) {
  return (
    <>
      {notices.map((notice) => (
        <Alert key={notice.id} severity="warning" onClose={() => onClose(notice.id)} sx={{ mx: 2, my: 0.5 }} data-testid="chat-notice">
          {notice.text}
          {notice.kept !== null && <KeptText text={notice.kept} />}
        </Alert>
      ))}
    </>
  );
}

function KeptText({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  return (
    <>
      <Box
        component="blockquote"
        data-testid="chat-notice-text"
        sx={{
          m: 0,
          mt: 0.75,
          pl: 1,
          borderLeft: `2px solid ${desktopTokens.border.default}`,
          maxHeight: 96,
          overflowY: "auto",
          whiteSpace: "pre-wrap",
          wordBreak: "break-word",
          userSelect: "text",
        }}
      >
        {text}
      </Box>
      <Button
        size="small"
        color="inherit"
        sx={{ mt: 0.5, px: 0.5, minWidth: 0 }}
        // Inside the click, so the web view counts it as the user's own copy; without a clipboard the text stays
        // above to select.
        onClick={() => void navigator.clipboard?.writeText(text).then(() => setCopied(true), () => undefined)}
      >
        {copied ? "Copied" : "Copy text"}
      </Button>
    </>
  );
}
