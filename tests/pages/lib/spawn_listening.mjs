// Starts a server program that prints "listening PORT" as its first line, and stops it again.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import readline from 'node:readline';

export async function spawn_listening(program, args, options = {}) {
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'], ...options });
  const lines = readline.createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    const fail = (why) => reject(new Error(`${program} did not start: ${why}`));
    child.once('error', (e) => fail(e.message));
    child.once('exit', (code) => fail('exit code ' + code));
    lines.once('line', (line) => {
      const m = /^listening (\d+)$/.exec(line.trim());
      if (m) resolve(Number(m[1]));
      else fail('first line was ' + JSON.stringify(line));
    });
  });
  child.removeAllListeners('exit');
  return {
    port,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = once(child, 'exit');
      child.kill('SIGTERM');
      await exited;
    },
  };
}
