// The phone's own settings, kept in its localStorage. The desktop is sent the ones it
// uses (lib/protocol.js browserSettings); the rest stay on the phone.

export const STORAGE_KEY = 'corvane.settings';

export const DEFAULT_SETTINGS = Object.freeze({
  mouseSpeed: 1.5,        // a phone screen is small beside a desktop's
  mouseAcceleration: true,
  scrollSpeed: 1,
  scrollReversed: false,
  vibration: true,        // a short vibration marks a click and the start of a drag
  swipeAction: 'apps',    // three fingers sideways: 'apps' (Alt+Tab) or 'workspaces'
});

const CHOICES = { swipeAction: ['apps', 'workspaces'] };

const LIMITS = { mouseSpeed: [0.1, 10], scrollSpeed: [0.1, 10] };

// Keeps only values of the right type and range; everything else falls back to the
// default, so a damaged or old stored record never reaches the desktop.
export function normalizeSettings(candidate) {
  const settings = { ...DEFAULT_SETTINGS };
  if (!candidate || typeof candidate !== 'object') return settings;
  for (const [name, [low, high]] of Object.entries(LIMITS)) {
    const value = candidate[name];
    if (typeof value === 'number' && Number.isFinite(value)) settings[name] = Math.min(high, Math.max(low, value));
  }
  for (const name of ['mouseAcceleration', 'scrollReversed', 'vibration']) {
    if (typeof candidate[name] === 'boolean') settings[name] = candidate[name];
  }
  for (const [name, allowed] of Object.entries(CHOICES)) {
    if (allowed.includes(candidate[name])) settings[name] = candidate[name];
  }
  return settings;
}

export function loadSettings(storage) {
  try {
    const text = storage && storage.getItem(STORAGE_KEY);
    return normalizeSettings(text ? JSON.parse(text) : null);
  } catch {
    return normalizeSettings(null);
  }
}

export function saveSettings(storage, settings) {
  const normalized = normalizeSettings(settings);
  try {
    storage.setItem(STORAGE_KEY, JSON.stringify(normalized));
  } catch {
    // Private modes may refuse storage; the settings still hold for this visit.
  }
  return normalized;
}
