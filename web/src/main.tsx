import { startDesktop } from "./shell/startDesktop";

startDesktop();
