// What the page tells the desktop about itself: the page's version and the phone's
// system, browser and engine, read from the user agent text.

import { PAGE_VERSION } from './version.js';

export { PAGE_VERSION };

const OS_RULES = [
  [/iPhone|iPad|iPod/, 'ios'],
  [/Android/, 'android'],
  [/CrOS/, 'chromeos'],
  [/Windows/, 'windows'],
  [/Mac OS X|Macintosh/, 'macos'],
  [/Linux/, 'linux'],
];
// Order matters: most browsers also name the ones they descend from.
const BROWSER_RULES = [
  [/EdgA?\/|Edg\//, 'edge'],
  [/SamsungBrowser\//, 'samsung'],
  [/OPR\/|Opera/, 'opera'],
  [/Firefox\/|FxiOS\//, 'firefox'],
  [/CriOS\/|HeadlessChrome\/|Chrome\//, 'chrome'],
  [/Safari\//, 'safari'],
];

const first = (rules, text) => (rules.find(([pattern]) => pattern.test(text)) || [null, 'unknown'])[1];

export function describeBrowser(userAgent) {
  const text = String(userAgent || '');
  const osName = first(OS_RULES, text);
  const browserName = first(BROWSER_RULES, text);
  let engineName = 'unknown';
  // Every browser on iOS uses WebKit, whatever it calls itself.
  if (osName === 'ios' || (browserName === 'safari' && /AppleWebKit\//.test(text))) engineName = 'webkit';
  else if (/Gecko\/\d/.test(text) && /Firefox\//.test(text)) engineName = 'gecko';
  else if (/Chrome\//.test(text)) engineName = 'blink';
  else if (/AppleWebKit\//.test(text)) engineName = 'webkit';
  return { corvaneVersion: PAGE_VERSION, osName, browserName, engineName };
}
