// The logo files, resolved against the bundle's own address; the logo mark is the boot page's own file.
import logoTovane from '../assets/logo_tovane.svg';
import logoTovaneDark from '../assets/logo_tovane_dark.svg';
import logoTovaneWhite from '../assets/logo_tovane_white.svg';
import beeldmerk from '@boot/tovane_beeldmerk.svg';

export const assetUrls = {
  logo_tovane: logoTovane,
  logo_tovane_dark: logoTovaneDark,
  logo_tovane_white: logoTovaneWhite,
  tovane_beeldmerk: beeldmerk,
};
