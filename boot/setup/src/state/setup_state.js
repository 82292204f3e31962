// The setup-state files the shell keeps for the wizard; a failed read is a missing record.
import { invokeShellSoft } from '../shell/bridge.js';

export async function readSetupState(name) {
  return invokeShellSoft('setup_state_read', { name });
}
