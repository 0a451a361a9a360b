// The control page: the share link (copied with a click, replaced on request, shown as a
// QR code too), whether a browser is connected and controlling, and a restart when the
// signaling server has gone away.
//
// The page keeps no connection logic of its own. Everything comes from the program that
// hosts it, through the page bridge that the host installs as window.corvaneBridge before
// this script runs:
//   invoke(command)         -> Promise of the command's JSON result (rejected on failure)
//   listen(event, handler)  -> Promise of an unsubscribe function; handler({event, payload})
//   writeText(text)         -> Promise, rejected when the system clipboard was not written
// The share link is the program's ("get_share_link"): the page never builds it. The bridge's
// settings may bring the link and the QR codes with the page (shareLink, shareQrSvg, and
// trustQrSvg for the trust page's), so that the first paint shows them; start-up still asks
// for the link, and for a code only when the link differs from the one whose code is shown.

const LINK_GROUP = new Set(["CONNECTING_SERVER", "SERVER_CONNECTED_WAITING_USER", "USER_CONNECTING"]);
const CONNECTED_GROUP = new Set(["USER_CONNECTED", "CONTROLLING_STARTED", "CONTROLLING_STOPPED"]);
const DISCONNECTED_GROUP = new Set(["SERVER_DISCONNECTED"]);

// The situation in words, above everything else; the raw state stays small at the bottom.
const SITUATION = {
  CONNECTING_SERVER: "Connecting to the signaling server…",
  SERVER_CONNECTED_WAITING_USER: "Scan this code with your phone",
  USER_CONNECTING: "A phone is connecting…",
  USER_CONNECTED: "Phone connected",
  CONTROLLING_STARTED: "Phone connected",
  CONTROLLING_STOPPED: "Phone connected",
  USER_DISCONNECTED: "The phone has disconnected",
  SERVER_DISCONNECTED: "Lost the connection to the signaling server",
};
const CANNOT_REACH = "Cannot reach the signaling server";

// How long the "Copied!" popover stays open unless it is closed earlier.
const POPOVER_OPEN_MS = 3000;

function element(tag, { className, text, attributes = {} } = {}, children = []) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  node.append(...children);
  return node;
}

function arrow() {
  const svgNs = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(svgNs, "svg");
  svg.setAttribute("class", "popover-arrow");
  svg.setAttribute("viewBox", "0 0 10 5");
  svg.setAttribute("aria-hidden", "true");
  const path = document.createElementNS(svgNs, "path");
  path.setAttribute("d", "M0 0L5 5L10 0");
  path.setAttribute("fill", "#fff");
  path.setAttribute("stroke", "hsl(240 5% 84%)");
  svg.append(path);
  return svg;
}

// A "Copied!" popover anchored to `anchor`: opens and closes with its animations, closes
// by itself after POPOVER_OPEN_MS, and never leaves a timer behind once closed.
function createPopover(anchor) {
  let node = null;
  let timer = null;

  const cancelTimer = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  const isOpen = () => node !== null && node.firstChild.dataset.state === "open";

  const open = () => {
    cancelTimer();
    if (node === null) {
      const content = element("div", { className: "popover", attributes: { role: "dialog", "aria-label": "Copied!" } }, [
        element("div", { className: "popover-header" }, [element("h3", { className: "popover-title", text: "Copied!" })]),
        arrow(),
      ]);
      node = element("div", { className: "popover-position" }, [content]);
      anchor.append(node);
    }
    node.firstChild.dataset.state = "open";
    timer = setTimeout(close, POPOVER_OPEN_MS);
  };

  // The closing animation runs to its end before the popover leaves the page; opening it
  // again meanwhile keeps it.
  const close = () => {
    cancelTimer();
    if (!isOpen()) return;
    const closing = node;
    const content = closing.firstChild;
    content.dataset.state = "closed";
    const animations = content.getAnimations ? content.getAnimations() : [];
    Promise.all(animations.map((animation) => animation.finished.catch(() => {}))).then(() => {
      if (node === closing && content.dataset.state === "closed") {
        closing.remove();
        node = null;
      }
    });
  };

  // Gone at once, with no animation: the anchor is leaving the page.
  const dispose = () => {
    cancelTimer();
    node?.remove();
    node = null;
  };

  return { open, close, dispose, isOpen };
}

function mount(root, bridge) {
  const state = {
    link: "",
    connection: "CONNECTING_SERVER",
    problem: "",
    unsubscribe: null,
    tornDown: false,
    startedUp: false,
    qrRequest: 0,
    qrLink: null,  // the link whose code is shown, or asked for
  };

  // Link group.
  const linkText = element("p");
  const trigger = element(
    "div",
    { className: "share-link", attributes: { role: "button", tabindex: "0", "aria-haspopup": "dialog", "aria-expanded": "false" } },
    [linkText],
  );
  const anchor = element("div", { className: "share-anchor" }, [trigger]);
  const popover = createPopover(anchor);
  const qr = element("img", { className: "share-qr", attributes: { alt: "QR code of the share link", hidden: "" } });
  const changeLink = element("button", { text: "Change link", attributes: { type: "button" } });
  // Whether the program keeps this link for its next start (a phone's bookmark then works).
  const keepBox = element("input", { attributes: { type: "checkbox" } });
  const keepNote = element("span", { className: "keep-note" });
  const keepLink = element("label", { className: "keep-link" }, [
    keepBox,
    element("span", { text: "Keep this link when corvane restarts" }),
  ]);
  const linkGroup = element("div", { className: "group link-group" }, [
    element("p", { className: "caption", text: "or share this link to give access to your mouse and keyboard" }),
    anchor,
    qr,
    changeLink,
    keepLink,
    keepNote,
  ]);

  // Connected group.
  const controlling = element("p", { className: "controlling" });
  const connectedGroup = element("div", { className: "group connected-group" }, [controlling]);

  // What is happening and, when something is wrong, what to do about it.
  const situation = element("p", { className: "situation" });
  const problem = element("p", { className: "problem" });

  // Disconnected group.
  const restart = element("button", { text: "Server disconnected, restart connection", attributes: { type: "button" } });
  const disconnectedGroup = element("div", { className: "group disconnected-group" }, [restart]);

  // With the signaling server inside the program: its page that says how to trust its CA,
  // for a phone that has never paired.
  const trustQr = element("img", { className: "trust-qr", attributes: { alt: "QR code of the trust page" } });
  const trust = element("aside", { className: "trust", attributes: { hidden: "" } }, [
    element("p", { className: "trust-title", text: "First time on this phone?" }),
    trustQr,
    element("p", { className: "trust-caption", text: "Scan this first: it shows how to trust this computer" }),
    element("p", { className: "trust-page", text: String(bridge.settings?.trustPage ?? "") }),
  ]);

  const status = element("p", { className: "status" });
  const container = element("div", { className: "container" });
  root.replaceChildren(container, trust);

  const copiedLink = () => state.link;

  const render = () => {
    linkText.textContent = state.link.replace(/^https:\/\//, "");
    controlling.textContent = state.connection === "CONTROLLING_STARTED" ? "Controlling" : "Not controlling";
    status.textContent = state.connection;
    // Why the state lasts, when the program says: "Cannot reach the signaling server: WHY.
    // WHAT TO DO". The link cannot work meanwhile, so it is not offered.
    const cannotReach = state.problem.startsWith(`${CANNOT_REACH}: `);
    situation.textContent = cannotReach ? CANNOT_REACH : (SITUATION[state.connection] ?? "");
    problem.textContent = cannotReach ? state.problem.slice(CANNOT_REACH.length + 2) : state.problem;
    const shown = [];
    if (situation.textContent) shown.push(situation);
    if (problem.textContent) shown.push(problem);
    if (LINK_GROUP.has(state.connection) && !state.problem) shown.push(linkGroup);
    else popover.dispose();
    trust.hidden = !(trustQr.src && shown.includes(linkGroup));
    if (CONNECTED_GROUP.has(state.connection)) shown.push(connectedGroup);
    if (DISCONNECTED_GROUP.has(state.connection)) shown.push(disconnectedGroup);
    shown.push(status);
    // Only a change of groups touches the tree: moving a button between its pointerdown
    // and pointerup would swallow its click.
    const current = [...container.children];
    if (current.length !== shown.length || current.some((child, i) => child !== shown[i])) {
      container.replaceChildren(...shown);
    }
    trigger.setAttribute("aria-expanded", String(popover.isOpen()));
  };

  // An image source for a code the program drew, or null when there is none.
  const svgSource = (svg) =>
    (typeof svg === "string" && svg.length > 0 ? `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}` : null);

  const showQr = (svg) => {
    const source = svgSource(svg);
    if (source) {
      qr.src = source;
      qr.hidden = false;
    } else {
      qr.removeAttribute("src");
      qr.hidden = true;
    }
  };

  // The QR code is drawn by the program; the newest request wins, and a code that cannot
  // be had is simply not shown.
  const refreshQr = async () => {
    const request = ++state.qrRequest;
    state.qrLink = state.link;
    let svg = null;
    try {
      svg = await bridge.invoke("get_share_qr_svg");
    } catch {
      svg = null;
    }
    if (request !== state.qrRequest || state.tornDown) return;
    showQr(svg);
  };

  const showLink = (link) => {
    state.link = String(link ?? "");
    render();
    if (state.startedUp) refreshQr();
  };

  const copyLink = () => {
    bridge.writeText(copiedLink()).catch(() => console.error("Copy fail"));
    if (popover.isOpen()) popover.close();
    else popover.open();
    render();
  };

  trigger.addEventListener("click", copyLink);
  trigger.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    copyLink();
  });
  // Like any popover: Escape or a press elsewhere closes it (and cancels its timer).
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && popover.isOpen()) {
      popover.close();
      render();
    }
  });
  document.addEventListener("pointerdown", (event) => {
    if (popover.isOpen() && !anchor.contains(event.target)) {
      popover.close();
      render();
    }
  });

  keepBox.addEventListener("change", async () => {
    const wanted = keepBox.checked;
    try {
      keepBox.checked = (await bridge.invoke(wanted ? "keep_link" : "forget_link")) === true;
      keepNote.textContent = "";
    } catch (error) {
      keepBox.checked = !wanted;
      keepNote.textContent = String(error?.message ?? error);
    }
  });

  changeLink.addEventListener("click", async () => {
    await bridge.invoke("change_random_id");
    showLink(await bridge.invoke("get_share_link"));
  });
  restart.addEventListener("click", async () => {
    await bridge.invoke("restart_connection");
    showLink(await bridge.invoke("get_share_link"));
  });

  const onMyEvent = (event) => {
    console.log(event);
    console.log(event.payload.name);
    state.connection = event.payload.name;
    state.problem = typeof event.payload.problem === "string" ? event.payload.problem : "";
    render();
  };

  // Strictly in this order: the id; the subscription; the repeat of the state reached
  // before the subscription existed, which arrives through it; the unsubscribe handle.
  const startUp = async () => {
    showLink(await bridge.invoke("get_share_link"));
    const unsubscribe = await bridge.listen("my_event", onMyEvent);
    await bridge.invoke("get_latest_my_event");
    if (state.tornDown) {
      unsubscribe();
      return;
    }
    state.unsubscribe = unsubscribe;
    state.startedUp = true;
    // The share link's code first: the trust page's waits until that one is drawn.
    if (state.qrLink !== state.link) await refreshQr();
    if (bridge.settings?.trustPage && !trustQr.src) {
      try {
        const source = svgSource(await bridge.invoke("get_trust_qr_svg"));
        if (source) {
          trustQr.src = source;
          render();
        }
      } catch {
        // no trust page: nothing to offer
      }
    }
    try {
      keepBox.checked = (await bridge.invoke("get_keep_link")) === true;
    } catch {
      keepLink.hidden = true;  // a program that cannot keep links
    }
  };

  const tearDown = () => {
    if (state.tornDown) return;
    state.tornDown = true;
    popover.dispose();
    state.unsubscribe?.();
    state.unsubscribe = null;
  };

  // What came with the page is shown at once; start-up confirms it.
  const initial = bridge.settings ?? {};
  if (typeof initial.shareLink === "string" && initial.shareLink) {
    state.link = initial.shareLink;
    state.qrLink = state.link;
    showQr(initial.shareQrSvg);
  }
  const trustSource = initial.trustPage ? svgSource(initial.trustQrSvg) : null;
  if (trustSource) trustQr.src = trustSource;
  render();
  startUp();
  return tearDown;
}

const tearDown = mount(document.getElementById("root"), window.corvaneBridge);
window.addEventListener("pagehide", tearDown, { once: true });
