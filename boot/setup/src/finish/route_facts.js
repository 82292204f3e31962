// What differs between the local, cloud and server routes on the last three screens.

const facts = {
  local: {
    back: 'run',
    sentence: 'Alles gebeurt op deze computer.',
    chatPath: '/api/chat',
    where: 'op deze computer',
  },
  cloud: {
    back: 'cloud',
    sentence: 'Vragen gaan naar de Tovane-cloud in Eindhoven.',
    chatPath: '/api/chat/hosted-relay',
    where: 'in de Tovane-cloud, Eindhoven',
  },
  server: {
    back: 'server',
    sentence: 'Alles gebeurt op de server van je bedrijf.',
    chatPath: '/api/chat',
    where: 'op je Tovane Server',
  },
};

export function routeFacts(route) {
  return facts[route] ?? facts.local;
}

export const isCloudRoute = (route) => route === 'cloud';
