side=client port=15805 cmd=iperf3 -c 127.0.0.1 -p 15805 -i 1 --forceflush -n 200M
exit=0
