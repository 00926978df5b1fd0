import AddIcon from "@mui/icons-material/Add";
import CheckIcon from "@mui/icons-material/Check";
import DeleteOutlineIcon from "@mui/icons-material/DeleteOutline";
import DnsOutlinedIcon from "@mui/icons-material/DnsOutlined";
import UnfoldMoreIcon from "@mui/icons-material/UnfoldMore";
import Box from "@mui/material/Box";
import ButtonBase from "@mui/material/ButtonBase";
import Divider from "@mui/material/Divider";
import ListItemIcon from "@mui/material/ListItemIcon";
import ListItemText from "@mui/material/ListItemText";
import Menu from "@mui/material/Menu";
import MenuItem from "@mui/material/MenuItem";
import Typography from "@mui/material/Typography";
import { useId, useState } from "react";
import { desktopTokens } from "../../kit/tokens";
import type { DeploymentSummary } from "../../account/desktopConfig";

export interface DeploymentPickerProps {
  deployments: DeploymentSummary[];
  canAdd: boolean;
  disabled: boolean;
  onSelect: (key: string) => void;
  onAdd: () => void;
  onRemove: (key: string) => void;
}

const MENU_MAX_WIDTH = 320;

// Long names and host names end in an ellipsis on one line, so the button never grows a second row.
const oneLine = { overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" } as const;

function NameAndHost({ deployment }: { deployment: DeploymentSummary }) {
  return (
    <Box sx={{ minWidth: 0, flex: 1, textAlign: "left" }}>
      <Typography component="span" sx={{ ...oneLine, display: "block", fontSize: 13, lineHeight: 1.35, color: desktopTokens.text.primary }}>
        {deployment.name}
      </Typography>
      <Typography component="span" sx={{ ...oneLine, display: "block", fontSize: 11, lineHeight: 1.35, color: desktopTokens.text.secondary }}>
        {deployment.host}
      </Typography>
    </Box>
  );
}

/** The deployment button of the sign-in screen and its menu: select, add and remove deployments. */
export function DeploymentPicker({ deployments, canAdd, disabled, onSelect, onAdd, onRemove }: DeploymentPickerProps) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const menuId = useId();
  const shown = deployments.find((deployment) => deployment.selected) ?? deployments[0];
  if (!shown) return null;
  const open = anchor !== null && !disabled;
  const close = () => setAnchor(null);

  return (
    <>
      <ButtonBase
        aria-label={`Deployment, ${shown.name}, ${shown.host}`}
        aria-haspopup="menu"
        aria-controls={open ? menuId : undefined}
        aria-expanded={open ? "true" : undefined}
        disabled={disabled}
        onClick={(event) => setAnchor(event.currentTarget)}
        sx={{
          width: "100%",
          display: "flex",
          alignItems: "center",
          gap: 1.25,
          px: 1.5,
          py: 1,
          borderRadius: 2,
          border: `1px solid ${desktopTokens.border.default}`,
          background: desktopTokens.background.elevated,
          color: desktopTokens.text.secondary,
          transition: "border-color 120ms, background-color 120ms",
          "&:hover": { borderColor: desktopTokens.border.hover, background: desktopTokens.background.cardHover },
          "&.Mui-focusVisible": { outline: `2px solid ${desktopTokens.border.focus}`, outlineOffset: 2 },
          "&.Mui-disabled": { opacity: 0.5 },
        }}
      >
        <DnsOutlinedIcon sx={{ fontSize: 18, flexShrink: 0 }} />
        <NameAndHost deployment={shown} />
        <UnfoldMoreIcon sx={{ fontSize: 18, flexShrink: 0 }} />
      </ButtonBase>
      <Menu
        id={menuId}
        anchorEl={anchor}
        open={open}
        onClose={close}
        anchorOrigin={{ vertical: "bottom", horizontal: "left" }}
        transformOrigin={{ vertical: "top", horizontal: "left" }}
        slotProps={{
          paper: {
            sx: {
              mt: 0.5,
              minWidth: anchor ? Math.min(anchor.offsetWidth, MENU_MAX_WIDTH) : undefined,
              maxWidth: MENU_MAX_WIDTH,
              background: "#242426",
              border: `1px solid ${desktopTokens.border.default}`,
            },
          },
        }}
      >
        {deployments.map((deployment) => (
          <MenuItem
            key={deployment.key}
            selected={deployment.key === shown.key}
            onClick={() => {
              close();
              if (!deployment.selected) onSelect(deployment.key);
            }}
            sx={{ gap: 1 }}
          >
            <NameAndHost deployment={deployment} />
            <ListItemIcon sx={{ minWidth: 20, justifyContent: "flex-end" }}>
              {deployment.selected && <CheckIcon aria-label="Selected" sx={{ fontSize: 18, color: desktopTokens.success }} />}
            </ListItemIcon>
          </MenuItem>
        ))}
        {canAdd && <Divider />}
        {canAdd && (
          <MenuItem
            onClick={() => {
              close();
              onAdd();
            }}
          >
            <ListItemIcon>
              <AddIcon fontSize="small" />
            </ListItemIcon>
            <ListItemText primaryTypographyProps={{ fontSize: 13 }}>Add deployment…</ListItemText>
          </MenuItem>
        )}
        {canAdd && !shown.builtIn && (
          <MenuItem
            onClick={() => {
              close();
              onRemove(shown.key);
            }}
          >
            <ListItemIcon>
              <DeleteOutlineIcon fontSize="small" />
            </ListItemIcon>
            <ListItemText primaryTypographyProps={{ fontSize: 13, sx: oneLine }}>{`Remove ${shown.name}…`}</ListItemText>
          </MenuItem>
        )}
      </Menu>
    </>
  );
}
