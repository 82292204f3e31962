// Publishes the UI runtime, the shared components, the logos and the language functions on the window.
import * as React from 'react';
import * as ReactDOM from 'react-dom';
import { I3P, Ic } from './icons.jsx';
import * as components from './components.jsx';
import { assetUrls } from './assets.js';
import { getLang, labelToCode, langLabel, setLang, tt, ttf } from '../lang/lang.js';
import { useLang } from '../lang/use_lang.js';

export function publishGlobals(target) {
  Object.assign(target, {
    React,
    ReactDOM,
    __ASSET: { ...assetUrls },
    I3P,
    Ic,
    ...components,
    tt,
    ttf,
    setLang,
    getLang,
    useLang,
    langLabel,
    labelToCode,
  });
}
