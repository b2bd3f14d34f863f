// The page's side of the centre's logins: the header that marks the page's
// own requests (a 401 to it brings no browser dialog, and a POST with the
// session cookie must carry it), and what to do when a session has ended.

export const PAGE_HEADERS = Object.freeze({ "X-Centre-Page": "1" });

export const ROLE_NAMES = { viewer: "наблюдатель", engineer: "инженер" };

// A 401 from the centre: the session ended (logout elsewhere, expiry, the
// user left the list); the page goes back to its form.
export function sessionEnded() {
  window.dispatchEvent(new Event("centre-login-needed"));
}

export async function logout() {
  try {
    await fetch("/api/logout", { method: "POST", headers: PAGE_HEADERS, cache: "no-store" });
  } finally {
    location.reload();
  }
}
