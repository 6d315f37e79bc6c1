side=client port=15160 cmd=iperf3 -c 127.0.0.1 -p 15160 -i 1 --forceflush -n 3G
exit=0
