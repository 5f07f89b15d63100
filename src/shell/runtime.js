// The page-side half of the bridge. The shell injects this script before the page's own
// script runs, with two placeholders filled in: the bound methods' names and the transport
// ("webkit" in the desktop window, "http" in the web mode). It installs
//   window.veltranoBindings.app.App  — one promise-returning function per bound method;
//   window.veltranoRuntime           — on(event, callback) → unsubscribe, toggleMaximise();
// and then dispatches the window event "veltrano:runtime-ready".
(() => {
  'use strict';
  if (window.veltranoRuntime) return;

  const METHODS = __VELTRANO_METHODS__;
  const TRANSPORT = '__VELTRANO_TRANSPORT__';

  const listeners = new Map(); // event name -> Set of callbacks

  function dispatch(name, data) {
    const callbacks = listeners.get(name);
    if (!callbacks) return;
    for (const callback of Array.from(callbacks)) {
      try {
        callback(data);
      } catch (err) {
        console.error('[Veltrano] event listener failed:', err);
      }
    }
  }

  // A failed call rejects with the backend's error text as a plain string.
  const asText = (err) => (typeof err === 'string' ? err : String((err && err.message) || err));

  let call;
  let subscribe = () => {};
  let toggleMaximise = () => {};
  const internals = {};

  if (TRANSPORT === 'webkit') {
    const port = window.webkit.messageHandlers.veltrano;
    const pending = new Map();
    let nextId = 1;
    call = (method, args) =>
      new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        try {
          port.postMessage(JSON.stringify({ id, method, args }));
        } catch (err) {
          pending.delete(id);
          reject(asText(err));
        }
      });
    // The shell answers a call by running _settle and delivers events through _emit.
    internals._settle = (id, ok, value) => {
      const entry = pending.get(id);
      if (!entry) return;
      pending.delete(id);
      if (ok) entry.resolve(value);
      else entry.reject(value);
    };
    internals._emit = dispatch;
    toggleMaximise = () => port.postMessage(JSON.stringify({ runtime: 'toggleMaximise' }));

    // Areas marked as drag regions move the window.
    window.addEventListener('mousedown', (event) => {
      if (event.button !== 0 || event.detail > 1) return;
      for (let el = event.target; el && el.nodeType === 1; el = el.parentElement) {
        const mode = getComputedStyle(el).getPropertyValue('--veltrano-drag').trim();
        if (mode === 'no-drag') return;
        if (mode === 'drag') {
          event.preventDefault();
          port.postMessage(JSON.stringify({ runtime: 'drag' }));
          return;
        }
      }
    });
  } else {
    // The web mode: calls are HTTP POSTs and events one server-sent event stream, both
    // carrying the token that came with the page's address. The token leaves the address
    // bar at once and lives in this tab's session storage.
    const params = new URLSearchParams(window.location.search);
    let token = params.get('token');
    if (token) {
      try {
        sessionStorage.setItem('veltrano-token', token);
      } catch (_) {
        /* storage unavailable: keep the token in memory only */
      }
      params.delete('token');
      const rest = params.toString();
      history.replaceState(null, '', window.location.pathname + (rest ? '?' + rest : '') + window.location.hash);
    } else {
      try {
        token = sessionStorage.getItem('veltrano-token');
      } catch (_) {
        token = null;
      }
    }

    call = async (method, args) => {
      let response;
      try {
        const request = JSON.stringify({ method, args });
        response = await fetch('/api/call', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Veltrano-Token': token || '' },
          body: request,
          // A call made as the page goes (a chat saved on pagehide) must still arrive:
          // keepalive lets it outlive the page, within the browser's 64 KiB allowance for
          // such requests, counted in bytes (a character may take three); larger bodies go
          // as ordinary requests.
          keepalive: request.length < 20000,
        });
      } catch (err) {
        throw asText(err);
      }
      let body;
      try {
        body = await response.json();
      } catch (_) {
        throw `bridge: unexpected answer (HTTP ${response.status})`;
      }
      if (body && typeof body.error === 'string') throw body.error;
      if (!response.ok) throw `bridge: HTTP ${response.status}`;
      return body ? body.result : undefined;
    };

    const source = new EventSource('/api/events?token=' + encodeURIComponent(token || ''));
    const wired = new Set();
    subscribe = (name) => {
      if (wired.has(name)) return;
      wired.add(name);
      source.addEventListener(name, (event) => {
        let data = null;
        try {
          data = JSON.parse(event.data);
        } catch (err) {
          console.error('[Veltrano] undecodable event data:', err);
          return;
        }
        dispatch(name, data);
      });
    };
  }

  const App = {};
  for (const method of METHODS) {
    App[method] = (...args) => call(method, args.map((a) => (a === undefined ? null : a)));
  }

  window.veltranoBindings = Object.freeze({ app: Object.freeze({ App: Object.freeze(App) }) });
  window.veltranoRuntime = Object.freeze({
    on(name, callback) {
      if (typeof callback !== 'function') throw new TypeError('callback must be a function');
      let callbacks = listeners.get(name);
      if (!callbacks) {
        callbacks = new Set();
        listeners.set(name, callbacks);
      }
      // A wrapper per subscription, so the same function subscribed twice is two entries.
      const entry = (data) => callback(data);
      callbacks.add(entry);
      subscribe(name);
      return () => {
        callbacks.delete(entry);
      };
    },
    toggleMaximise() {
      toggleMaximise();
    },
    ...internals,
  });
  window.dispatchEvent(new Event('veltrano:runtime-ready'));
})();
