// The team server's membership routes of the fake engine's hub role: admin invitations for
// callers on this machine, redemption of invite codes into device keys, and a member's own record.
//
//   POST  /api/hub/invites          {display_name?, role?}  201 {code, role}; role "admin" only for
//                                   a loopback peer (else 403), another role only with an admin's key
//   POST  /api/hub/invites/redeem   {code, device_name, display_name, platform}  200 {key, device_id,
//                                   role, server_name?}; an unknown or used code 400 invalid_code,
//                                   a full server (state.hub_seat_limit members) 409 seat_limit
//   GET   /api/hub/members/me       Bearer key: 200 {device_id, display_name, role}, else 401
//   PATCH /api/hub/members/me       Bearer key, {display_name: text}: 200 with the record, 400 for
//                                   another value, 401 without a known key
//
// Everything lives in the fake engine's state, so GET /__fake/state reads it out and
// POST /__fake/reset forgets it: state.hub_invites [{code, role, display_name, used}],
// state.hub_members [{key, device_id, display_name, role, device_name, platform}], and the settings
// state.hub_server_name (sent when set), state.hub_seat_limit and state.hub_member_name ("device":
// a new member is known by its device name, as older servers did).
import crypto from 'node:crypto';

function reply(res, status, value) {
  const body = JSON.stringify(value);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) });
  res.end(body);
}

function is_loopback(address) {
  return /^(127\.|::ffff:127\.)/.test(address ?? '') || address === '::1';
}

function member_of(req, state) {
  const auth = req.headers.authorization ?? '';
  if (!auth.startsWith('Bearer ')) return null;
  const key = auth.slice('Bearer '.length);
  return state.hub_members.find((m) => m.key === key) ?? null;
}

function record_of(member) {
  return { device_id: member.device_id, display_name: member.display_name, role: member.role };
}

// Answers a membership request and returns true; returns false for any other path.
export function answer_membership(req, res, method, path, json, state) {
  state.hub_invites ??= [];
  state.hub_members ??= [];
  const text = (name) => (json && typeof json === 'object' && typeof json[name] === 'string' ? json[name] : null);
  switch (method + ' ' + path) {
    case 'POST /api/hub/invites': {
      const role = text('role') ?? 'member';
      if (role === 'admin' && !is_loopback(req.socket.remoteAddress)) {
        reply(res, 403, { error: { type: 'forbidden', message: 'admin invites only on this machine' } });
        return true;
      }
      if (role !== 'admin' && member_of(req, state)?.role !== 'admin') {
        reply(res, 401, { error: { type: 'unauthorized' } });
        return true;
      }
      const code = crypto.randomBytes(6).toString('hex').toUpperCase();
      state.hub_invites.push({ code, role, display_name: text('display_name'), used: false });
      reply(res, 201, { code, role });
      return true;
    }
    case 'POST /api/hub/invites/redeem': {
      const invite = state.hub_invites.find((i) => i.code === text('code') && !i.used);
      if (!invite) {
        reply(res, 400, { error: { type: 'invalid_code' } });
        return true;
      }
      if (state.hub_seat_limit !== undefined && state.hub_members.length >= state.hub_seat_limit) {
        reply(res, 409, { error: { type: 'seat_limit' } });
        return true;
      }
      invite.used = true;
      const member = {
        key: crypto.randomBytes(24).toString('base64url'),
        device_id: 'dev-' + (state.hub_members.length + 1),
        display_name:
          state.hub_member_name === 'device' ? text('device_name') : invite.display_name ?? text('display_name'),
        role: invite.role,
        device_name: text('device_name'),
        platform: text('platform'),
      };
      state.hub_members.push(member);
      const answer = { key: member.key, device_id: member.device_id, role: member.role };
      if (state.hub_server_name !== undefined) answer.server_name = state.hub_server_name;
      reply(res, 200, answer);
      return true;
    }
    case 'GET /api/hub/members/me':
    case 'PATCH /api/hub/members/me': {
      const member = member_of(req, state);
      if (!member) {
        reply(res, 401, { error: { type: 'unauthorized' } });
        return true;
      }
      if (method === 'PATCH') {
        if (text('display_name') === null) {
          reply(res, 400, { error: { type: 'invalid_display_name' } });
          return true;
        }
        member.display_name = text('display_name');
      }
      reply(res, 200, record_of(member));
      return true;
    }
  }
  return false;
}
